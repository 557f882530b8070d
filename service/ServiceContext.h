#pragma once

#include "service/PathPolicy.h"
#include "service/PresetReadBudgets.h"
#include "service/ServiceState.h"
#include "service/StagedCollections.h"
#include "shared/LogFile.h"
#include "shared/PipePathRule.h"

#include <atomic>

namespace backend::installer
{
/** What every command handler shares: the log, the run-wide state, the staged collections,
        the callers' preset read budgets and the stop flag. */
struct ServiceContext
{
    explicit ServiceContext (PathPolicy::Roots roots)
        : policy (std::move (roots))
    {
    }

    LogFile* log = nullptr;
    PathPolicy policy;
    ServiceState state;
    StagedCollections stagedCollections { policy };
    PresetReadBudgets readBudgets;
    std::atomic<bool> stopRequested { false };

    /** A request's work stops once the service is stopping or its asker has hung up. */
    bool requestHasEnded (const PeerContext& peer) const { return stopRequested.load() || peer.hasHungUp(); }

    /** The most one line may put in the log: a request can't roll earlier lines out. */
    static constexpr int maxLogLineChars = 2048;

    /** One log line, cut at maxLogLineChars; text from clients must already be escaped. */
    void logLine (const juce::String& line) const
    {
        if (log != nullptr)
            log->writeLine (LogFile::shortened (line, maxLogLineChars) + "\n");
    }

    void logRaw (const juce::String& text) const
    {
        if (log != nullptr)
            log->writeRaw (LogFile::shortened (text, maxLogLineChars));
    }
};
} // namespace backend::installer
