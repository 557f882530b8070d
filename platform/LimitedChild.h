#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace kestro::platform
{
/** A helper process under hard limits, spoken to over its standard input and output: one
    anonymous socket, so nothing is made in the file system and nothing is left there when either
    side is killed. Its standard error goes to /dev/null and it inherits no other descriptor.

    The kernel bounds its address space and processor time; its resident memory and the wall
    clock are watched by exchange(). Whatever ends it early reads as no answer. The helper should
    tie its life to this process itself (ParentWatch) before it reads its input; the tie is made
    to the thread that starts it, which must therefore outlive the exchange (exchange() kills the
    helper before it returns). */
class LimitedChild
{
public:
    struct Limits
    {
        /** RLIMIT_AS; 0: none. Useless under the address sanitizer, whose shadow reserves
            terabytes of address space (see addressSpaceLimitWorks). */
        size_t addressSpaceBytes = 0;
        /** RLIMIT_CPU: SIGXCPU past it, SIGKILL a second later; 0: none. */
        int processorSeconds = 0;
        /** Killed when its resident memory is seen past this; 0: not watched. */
        size_t residentBytes = 0;
        /** Killed this long after the start, answered or not. */
        int wallClockMs = 1500;
    };

    LimitedChild();
    /** Kills and reaps the helper when it still runs. */
    ~LimitedChild();

    /** Starts the program with these arguments (argv[0] included) and sets its limits before it
        can read anything. 0, or the errno of the failure. */
    int start (const juce::File& executable, const juce::StringArray& argv, const Limits& limits);

    enum class Outcome
    {
        answered, // the helper wrote its answer and closed its output within the limits
        ended, // it ended (or closed its output) without finishing its answer: a limit, a signal, a crash
        timedOut,
        tooLarge, // its resident memory went past the bound
        stopped // shouldStop said so
    };

    /** Writes the input, closes the helper's input and reads its answer (what it writes up to
        its first newline) within the limits; then kills it (kill() or the destructor reaps it).
        shouldStop is asked every few milliseconds. */
    Outcome exchange (const juce::MemoryBlock& input, juce::MemoryBlock& answer, const std::function<bool()>& shouldStop);

    /** The helper's process id until it is reaped (for tests), else 0. */
    int getProcessId() const noexcept;

    /** Kills and reaps the helper when it still runs. */
    void kill();

    /** False where the address-space limit would stop the helper before it does anything. */
    static bool addressSpaceLimitWorks();
    /** The most resident memory this process has had so far. */
    static size_t peakResidentBytesOfThisProcess();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (LimitedChild)
};
} // namespace kestro::platform
