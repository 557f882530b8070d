#pragma once

#include <juce_core/juce_core.h>

namespace backend::StateIds
{
// Document
inline const juce::Identifier schemaVersion { "schemaVersion" };
inline const juce::Identifier settings { "settings" };
inline const juce::Identifier scanRoots { "scanRoots" };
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
inline const juce::Identifier vst3 { "vst3" };
inline const juce::Identifier vst2 { "vst2" };
inline const juce::Identifier aax { "aax" };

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

// Job record formats
inline const juce::Identifier vst { "vst" };
inline const juce::Identifier au { "au" };
inline const juce::Identifier standalone { "standalone" };

// Download entry
inline const juce::Identifier filePaths { "filePaths" };

// Product entry
inline const juce::Identifier id { "id" };
inline const juce::Identifier installedLocation { "installed_location" };

// Scan record
inline const juce::Identifier scanId { "scanId" };
inline const juce::Identifier startedAt { "startedAt" };
inline const juce::Identifier finishedAt { "finishedAt" };
inline const juce::Identifier results { "results" };
inline const juce::Identifier plugins { "plugins" };
inline const juce::Identifier errors { "errors" };
inline const juce::Identifier format { "format" };
inline const juce::Identifier path { "path" };
inline const juce::Identifier identifier { "identifier" };
inline const juce::Identifier identity { "identity" };
inline const juce::Identifier identifierString { "identifierString" };
inline const juce::Identifier name { "name" };
} // namespace backend::StateIds
