/*
 * Checks the names given to runs and builds the socket's path from the runtime folder.
 */
#include "shared/PipeProtocol.h"

#include "platform/Folders.h"

namespace backend::installer
{
bool isValidRunKey (const juce::String& text)
{
    // containsOnly is true for an empty text, so emptiness needs its own test.
    return text.isNotEmpty() && text.length() <= PipeLimits::maxRunKeyChars
           && text.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.");
}

juce::File getServiceSocketFile()
{
    const auto runtime = kestro::platform::folder (kestro::platform::FolderKind::runtime);

    if (runtime == juce::File())
        return {};

    return runtime.getChildFile (serviceSocketName);
}
} // namespace backend::installer
