#include "service/PresetReadBudget.h"

namespace backend::installer
{
bool PresetReadBudget::chargeBytes (juce::int64 numBytes)
{
    bytes += numBytes;
    exhausted = exhausted || bytes > maxBytes;
    return ! exhausted;
}

bool PresetReadBudget::chargeTree (const juce::ValueTree& tree)
{
    if (tree.isValid())
        chargeNames (tree);

    exhausted = exhausted || nodes > maxNodes || names.size() > maxNames;
    return ! exhausted;
}

void PresetReadBudget::chargeNames (const juce::ValueTree& tree)
{
    ++nodes;
    names.insert (tree.getType().toString().toStdString());

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        ++nodes;
        names.insert (tree.getPropertyName (i).toString().toStdString());
    }

    for (const auto& child : tree)
        chargeNames (child);
}
} // namespace backend::installer
