#include "service/PresetReadBudget.h"

#include "shared/BoundedXml.h"

namespace backend::installer
{
bool PresetReadBudget::charge (juce::int64 cost)
{
    spent += cost;

    if (spent > maxCost)
        exhausted = true;

    return ! exhausted;
}

int PresetReadBudget::levelsOf (const juce::File& file)
{
    const auto path = file.getFullPathName();
    return path.length() - path.removeCharacters ("/").length();
}

juce::int64 PresetReadBudget::costOfOpening (const juce::File& file)
{
    // Each file is reached by a walk from its area's root that checks every folder on the way.
    return costPerFile + costPerFolderLevel * levelsOf (file);
}

int PresetReadBudget::affordableEntries() const
{
    const auto left = juce::jmax ((juce::int64) 0, maxCost - spent);
    return (int) juce::jmin ((juce::int64) maxEntriesListed, left / costPerEntryListed);
}

size_t PresetReadBudget::affordableInflatedBytes (juce::int64 committed) const
{
    const auto left = juce::jmax ((juce::int64) 0, maxCost - spent - committed);
    return (size_t) (left / costPerByteInflated);
}

bool PresetReadBudget::chargeWalk (int entries, int folders)
{
    return charge (costPerEntryListed * entries + costPerFolderListed * folders);
}

juce::int64 PresetReadBudget::allowanceFor (const juce::File& file, juce::int64 numBytes)
{
    return costOfOpening (file) + costPerValidByte * numBytes;
}

juce::int64 PresetReadBudget::costOfReading (juce::int64 numBytes)
{
    // Text past the XML cap is refused as XML before it is parsed.
    const bool mayBeXml = numBytes <= (juce::int64) kestro::BoundedXml::maxFileBytes;
    return (costPerByteRead + (mayBeXml ? costPerXmlByte : 0)) * numBytes;
}

juce::int64 PresetReadBudget::costOfTree (const juce::ValueTree& tree)
{
    juce::int64 nodes = 0, comparisons = 0, newNames = 0;

    if (tree.isValid())
        countNodes (tree, nodes, comparisons, newNames);

    if (names.size() > maxNames)
        exhausted = true;

    namesAdded = namesAdded || newNames > 0;
    return costPerNode * nodes + costPerNameComparedTenths * comparisons / 10 + costPerNewName * newNames;
}

void PresetReadBudget::countNodes (const juce::ValueTree& tree, juce::int64& nodes, juce::int64& comparisons, juce::int64& newNames)
{
    ++nodes;
    newNames += names.insert (tree.getType().toString().toStdString()).second ? 1 : 0;

    const auto properties = (juce::int64) tree.getNumProperties();
    comparisons += properties * (properties - 1) / 2;

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        ++nodes;
        newNames += names.insert (tree.getPropertyName (i).toString().toStdString()).second ? 1 : 0;
    }

    for (const auto& child : tree)
        countNodes (child, nodes, comparisons, newNames);
}
} // namespace backend::installer
