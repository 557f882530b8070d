#include "service/PresetReadBudget.h"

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

size_t PresetReadBudget::affordableInflatedBytes() const
{
    const auto left = juce::jmax ((juce::int64) 0, maxCost - spent);
    return (size_t) (left / costPerByteInflated);
}

bool PresetReadBudget::chargeWalk (int entries, int folders)
{
    return charge (costPerEntryListed * entries + costPerFolderListed * folders);
}

bool PresetReadBudget::chargeTree (const juce::ValueTree& tree)
{
    juce::int64 nodes = 0, newNames = 0;

    if (tree.isValid())
        countNodes (tree, nodes, newNames);

    if (names.size() > maxNames)
        exhausted = true;

    return charge (costPerNode * nodes + costPerNewName * newNames);
}

void PresetReadBudget::countNodes (const juce::ValueTree& tree, juce::int64& nodes, juce::int64& newNames)
{
    ++nodes;
    newNames += names.insert (tree.getType().toString().toStdString()).second ? 1 : 0;

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        ++nodes;
        newNames += names.insert (tree.getPropertyName (i).toString().toStdString()).second ? 1 : 0;
    }

    for (const auto& child : tree)
        countNodes (child, nodes, newNames);
}
} // namespace backend::installer
