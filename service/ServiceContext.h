#pragma once

#include "service/PathPolicy.h"
#include "service/ServiceState.h"
#include "service/StagedCollections.h"
#include "shared/LogFile.h"
#include "shared/PipePathRule.h"

#include <atomic>

namespace backend::installer
{
/** What every command handler shares: the log, the run-wide state, the staged collections
        and the stop flag. */
struct ServiceContext
{
    explicit ServiceContext (PathPolicy::Roots roots)
        : policy (std::move (roots))
    {
    }

    LogFile* log = nullptr;
    PathPolicy policy;
    ServiceState state;
    StagedCollections stagedCollections;
    std::atomic<bool> stopRequested { false };

    /** One log line; text from clients must already be escaped. */
    void logLine (const juce::String& line) const
    {
        if (log != nullptr)
            log->writeLine (line + "\n");
    }

    void logRaw (const juce::String& text) const
    {
        if (log != nullptr)
            log->writeRaw (text);
    }
};
} // namespace backend::installer
