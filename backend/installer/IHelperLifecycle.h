#pragma once

#include <juce_core/juce_core.h>

namespace backend::installer
{
/** Makes sure the privileged service exists and runs. */
class IHelperLifecycle
{
public:
    virtual ~IHelperLifecycle() = default;

    virtual bool isInstalled() = 0;
    virtual juce::Result install() = 0;
    virtual juce::Result ensureRunning() = 0;
    virtual juce::Result shutdown() = 0;
};
} // namespace backend::installer
