#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

namespace kestro::gui
{
/** Whether release notes may be shown as HTML, found out by building, laying out and drawing
    them first in a worker: this program's own executable started with workerArgument, under hard
    limits. litehtml's time and memory can't be told from the text (every estimate of them has
    been stepped around), so only a run that ended within the limits says yes; whatever else ends
    the worker (a limit, a signal, an exception, a crash, the time-out) says no. Nothing the
    worker does reaches this process but its one-line answer.

    The check starts at once on a thread of its own; the verdict comes on the message thread,
    never after the check is gone. */
class ReleaseNotesCheck : private juce::Thread
{
public:
    /** Called on the message thread with true when the notes may be shown as HTML. */
    using Verdict = std::function<void (bool showAsHtml)>;

    struct Limits
    {
        /** The worker's memory: its address space, where the kernel can bound it; under the
            address sanitizer, whose shadow makes that useless, its resident memory is watched
            against the same figure instead. Written notes take tens of MiB on top of the
            program's own. */
        size_t memoryBytes = 512 * 1024 * 1024;
        /** From the start of the worker to its answer. */
        int timeoutMs = 1500;
        int processorSeconds = 2;
        /** A yes also needs the worker's memory to have grown by no more than this while it
            built the notes: this program builds them again, and must stay well within its own
            means. */
        size_t acceptedGrowthBytes = 192 * 1024 * 1024;
        /** And the worker to have built, laid out and drawn them within this: this program then
            does the same on its message thread. The largest written notes take a few hundred
            milliseconds. */
        int acceptedBuildMs = 600;
    };

    ReleaseNotesCheck (const juce::String& releaseNotes, const Limits& limits, Verdict onVerdict);
    /** Kills the worker if it still runs; no verdict comes after this. */
    ~ReleaseNotesCheck() override;

    /** The worker's process id while it runs, else 0 (for tests). */
    int getWorkerProcessId() const noexcept { return workerPid.load(); }

    /** Makes this process the notes' worker when the command line carries workerArgument (and
        after it the program's process id): it reads the notes from its standard input, opens
        them as the dialog would and writes its answer on its standard output. True when it did (the caller should then end). Call first
        thing, on the message thread, with JUCE initialised. */
    static bool runWorkerIfRequested (const juce::String& commandLine);

    static constexpr const char* workerArgument = "--kestro-notes-worker";

private:
    void run() override;

    const juce::String notes;
    const Limits limits;
    Verdict onVerdict;
    std::atomic<int> workerPid { 0 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (ReleaseNotesCheck)
    JUCE_DECLARE_NON_COPYABLE (ReleaseNotesCheck)
};
} // namespace kestro::gui
