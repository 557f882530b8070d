#include "gui/dialogs/ReleaseNotesCheck.h"

#include "gui/dialogs/ReleaseNotesModal.h"
#include "platform/LimitedChild.h"
#include "platform/ParentWatch.h"
#include "platform/ProcessIdentity.h"

#include <cstdio>

namespace kestro::gui
{
namespace
{
    using platform::LimitedChild;

    /** The worker's answer, on one line: "html <KiB its memory grew> <ms it took>" or "plain". */
    bool acceptsHtml (const juce::MemoryBlock& answer, const ReleaseNotesCheck::Limits& limits)
    {
        const auto words = juce::StringArray::fromTokens (answer.toString().upToFirstOccurrenceOf ("\n", false, false), " ", "");
        return words.size() == 3 && words[0] == "html" && (size_t) words[1].getLargeIntValue() * 1024 <= limits.acceptedGrowthBytes
               && words[2].getIntValue() <= limits.acceptedBuildMs;
    }
} // namespace

ReleaseNotesCheck::ReleaseNotesCheck (const juce::String& releaseNotes, const Limits& workerLimits, Verdict verdict)
    : juce::Thread ("Release notes check"),
      notes (releaseNotes),
      limits (workerLimits),
      onVerdict (std::move (verdict))
{
    startThread();
}

ReleaseNotesCheck::~ReleaseNotesCheck()
{
    // The exchange looks at the flag every few milliseconds and kills the worker on its way out.
    stopThread (-1);
}

void ReleaseNotesCheck::run()
{
    LimitedChild::Limits bounds;
    bounds.processorSeconds = limits.processorSeconds;
    bounds.wallClockMs = limits.timeoutMs;
    if (LimitedChild::addressSpaceLimitWorks())
        bounds.addressSpaceBytes = limits.memoryBytes;
    else
        bounds.residentBytes = limits.memoryBytes;

    const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    // Started, spoken to and reaped on this thread: the worker's tie to its parent is to it.
    LimitedChild worker;
    bool html = false;
    const juce::StringArray arguments { executable.getFullPathName(), workerArgument, juce::String (platform::ProcessIdentity::ownPid()) };
    if (worker.start (executable, arguments, bounds) == 0)
    {
        workerPid = worker.getProcessId();
        juce::MemoryBlock answer;
        const auto outcome = worker.exchange (juce::MemoryBlock (notes.toRawUTF8(), notes.getNumBytesAsUTF8()), answer, [this]
                                              { return threadShouldExit(); });
        html = outcome == LimitedChild::Outcome::answered && acceptsHtml (answer, limits);
    }

    if (! threadShouldExit())
        juce::MessageManager::callAsync ([self = juce::WeakReference<ReleaseNotesCheck> (this), html]
                                         {
                                             if (self != nullptr && self->onVerdict != nullptr)
                                                 self->onVerdict (html); });

    // The worker was killed as soon as it answered or failed; it is taken apart after the verdict.
    worker.kill();
    workerPid = 0;
}

bool ReleaseNotesCheck::runWorkerIfRequested (const juce::String& commandLine)
{
    const auto arguments = juce::StringArray::fromTokens (commandLine, " ", "\"");
    const auto at = arguments.indexOf (workerArgument);
    if (at < 0)
        return false;

    // A worker whose program was killed must not outlive it, whatever it is stuck in; nor start
    // at all when the program went while it was starting.
    if (! platform::ParentWatch::endWithParent (arguments[at + 1].getIntValue()))
        return true;

    juce::MemoryOutputStream input;
    char buffer[65536];
    for (size_t got; (got = std::fread (buffer, 1, sizeof (buffer), stdin)) > 0;)
        input.write (buffer, got);

    const auto before = LimitedChild::peakResidentBytesOfThisProcess();
    const auto started = juce::Time::getMillisecondCounterHiRes();
    bool html = false;
    {
        // The dialog as the program shows it, laid out and drawn here.
        ReleaseNotesModal dialog (input.toUTF8(), ReleaseNotesModal::lookupEmbeddedResource, ReleaseNotesModal::Trial::here);
        dialog.setSize (ReleaseNotesModal::trialWidth, ReleaseNotesModal::trialHeight);
        auto& view = dialog.getView();
        juce::Image image (juce::Image::ARGB, juce::jmax (1, view.getWidth()), juce::jmax (1, view.getHeight()), true);
        juce::Graphics g (image);
        view.paintEntireComponent (g, true);
        html = ! dialog.showsPlainText();
    }
    const auto tookMs = juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - started);
    const auto grown = LimitedChild::peakResidentBytesOfThisProcess() - before;

    const auto answer = html ? "html " + juce::String ((juce::int64) (grown / 1024)) + " " + juce::String (tookMs) + "\n" : juce::String ("plain\n");
    std::fwrite (answer.toRawUTF8(), 1, answer.getNumBytesAsUTF8(), stdout);
    std::fflush (stdout);
    return true;
}
} // namespace kestro::gui
