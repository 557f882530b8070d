#include "shared/Versions.h"

namespace kestro
{
int compareVersions (const juce::String& a, const juce::String& b)
{
    if (a.isEmpty())
        return b.isEmpty() ? 0 : -1;

    if (b.isEmpty())
        return 1;

    juce::StringArray partsA, partsB;
    partsA.addTokens (a, ".", "");
    partsB.addTokens (b, ".", "");

    for (int i = 0; i < juce::jmax (partsA.size(), partsB.size()); ++i)
    {
        // The integer at the start of a part: optional blanks and sign, then digits.
        const auto x = partsA[i].getIntValue();
        const auto y = partsB[i].getIntValue();

        if (x != y)
            return x < y ? -1 : 1;
    }

    return 0;
}
} // namespace kestro
