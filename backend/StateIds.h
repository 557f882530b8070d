#pragma once

#include "backend/scanning/ScanKeys.h"

#include <juce_core/juce_core.h>

namespace backend::StateIds
{
// Keys the state shares with the scan records are the scan code's own, declared there once.

// Document
inline const juce::Identifier schemaVersion { "schemaVersion" };
inline const juce::Identifier settings { "settings" };
using ScanKeys::scanRoots;
inline const juce::Identifier scans { "scans" };
inline const juce::Identifier latest { "latest" };
inline const juce::Identifier lastUpdatedAt { "lastUpdatedAt" };
inline const juce::Identifier logs { "logs" };
inline const juce::Identifier recent { "recent" };
inline const juce::Identifier jobs { "jobs" };
inline const juce::Identifier active { "active" };
inline const juce::Identifier history { "history" };
inline const juce::Identifier downloads { "downloads" };
inline const juce::Identifier products { "products" };

// Scan roots per format
using ScanKeys::aax;
using ScanKeys::vst2;
using ScanKeys::vst3;

// Job record
inline const juce::Identifier jobId { "jobId" };
inline const juce::Identifier type { "type" };
inline const juce::Identifier productId { "productId" };
inline const juce::Identifier productName { "productName" };
inline const juce::Identifier state { "state" };
inline const juce::Identifier progress { "progress" };
inline const juce::Identifier createdAt { "createdAt" };
inline const juce::Identifier updatedAt { "updatedAt" };
inline const juce::Identifier error { "error" };
inline const juce::Identifier filePath { "filePath" };
inline const juce::Identifier formats { "formats" };
inline const juce::Identifier completedAt { "completedAt" };
// The service's name for the installer run the job waits for, whether it is the job's last,
// and, once a later program found the record active at its start, that it belongs to a
// program that ended.
inline const juce::Identifier runKey { "runKey" };
inline const juce::Identifier runIsLast { "runIsLast" };
inline const juce::Identifier orphaned { "orphaned" };
// The install receipts there were before an expansion pack's installer ran: the one it writes is
// the one not among them, also for a later program that follows the run.
inline const juce::Identifier receiptsBefore { "receiptsBefore" };
// The account (user id) whose program made the record: the state file is the machine's, and only
// that user's program may follow or settle an install it left running.
inline const juce::Identifier userId { "userId" };
// The program that runs the record's job, by its process id and start time (JobOwner).
inline const juce::Identifier processId { "processId" };
inline const juce::Identifier processStartTime { "processStartTime" };
// The catalog's version of the instrument an install was started for: what a later program
// looks for in a scan when the service can't tell how the run ended.
using ScanKeys::version;

// Job record formats
inline const juce::Identifier vst { "vst" };
inline const juce::Identifier au { "au" };
inline const juce::Identifier standalone { "standalone" };

// Download entry
inline const juce::Identifier filePaths { "filePaths" };
inline const juce::Identifier downloadFolder { "downloadFolder" };

// Product entry
inline const juce::Identifier id { "id" };
inline const juce::Identifier installedLocation { "installed_location" };

// Scan record
using ScanKeys::errors;
using ScanKeys::finishedAt;
using ScanKeys::format;
using ScanKeys::identifier;
using ScanKeys::identifierString;
using ScanKeys::identity;
using ScanKeys::name;
using ScanKeys::path;
using ScanKeys::plugins;
using ScanKeys::results;
using ScanKeys::scanId;
using ScanKeys::startedAt;
} // namespace backend::StateIds

namespace backend::JobStates
{
// The texts of a job record's "state".
inline const char* const queued = "queued";
inline const char* const downloading = "downloading";
inline const char* const installing = "installing";
inline const char* const uninstalling = "uninstalling";
inline const char* const cancelling = "cancelling";
inline const char* const completed = "completed";
inline const char* const failed = "failed";
inline const char* const cancelled = "cancelled";
// An install the program lost sight of, whose installer's ending nobody can tell any more.
inline const char* const outcomeUnknown = "unknown";
} // namespace backend::JobStates
