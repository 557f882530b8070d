#pragma once

#include "ScanRecords.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>

namespace backend
{
/** One of the full scan's pool jobs. The jobs of a pass share one directory scanner and one mutex, so
        they take turns and only one file is scanned at a time. */
class ScanJob : public juce::ThreadPoolJob
{
public:
    ScanJob (juce::PluginDirectoryScanner& scanner, std::mutex& scanLock, ScanShouldCancel shouldCancel);

    JobStatus runJob() override;

private:
    juce::PluginDirectoryScanner* scanner;
    std::mutex* scanLock;
    ScanShouldCancel shouldCancel;
};
} // namespace backend
