#include "shared/PipeProtocol.h"

#include "platform/Folders.h"

namespace backend::installer
{
juce::File getServiceSocketFile()
{
    const auto runtime = kestro::platform::folder (kestro::platform::FolderKind::runtime);

    if (runtime == juce::File())
        return {};

    return runtime.getChildFile (serviceSocketName);
}
} // namespace backend::installer
