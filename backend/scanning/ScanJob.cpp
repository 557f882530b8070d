#include "ScanJob.h"

namespace backend
{
ScanJob::ScanJob (juce::PluginDirectoryScanner& s, std::mutex& l, ScanShouldCancel c)
    : juce::ThreadPoolJob ("pluginscan"), scanner (&s), scanLock (&l), shouldCancel (std::move (c))
{
}

juce::ThreadPoolJob::JobStatus ScanJob::runJob()
{
    for (;;)
    {
        // The pool's own stop request counts too, so removing the jobs always ends them.
        if (shouldExit() || (shouldCancel && shouldCancel()))
            break;

        bool more = false;

        {
            const std::lock_guard<std::mutex> l (*scanLock);
            juce::String nameBeingScanned;
            more = scanner->scanNextFile (true, nameBeingScanned);
        }

        if (! more || (shouldCancel && shouldCancel()))
            break;
    }

    return jobHasFinished;
}
} // namespace backend
