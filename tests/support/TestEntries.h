#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace kestro::test
{
    /** An entry that may take over the test binary before any test runs (e.g. the scan worker).
        It gets the command line; returning an exit code ends the process with it. JUCE is
        initialised and the main thread is the message thread. Register from a test file:
        static const bool registered = registerEarlyEntry ([] (auto& args) -> std::optional<int> { ... });  */
    using EarlyEntry = std::function<std::optional<int> (const juce::StringArray& args)>;
    bool registerEarlyEntry (EarlyEntry entry);

    /** A child role: the test binary started as `<binary> --kestro-child=<name> args...` runs it
        and exits with its result. Register with a static bool like early entries. */
    using ChildRole = std::function<int (const juce::StringArray& args)>;
    bool registerChildRole (const juce::String& name, ChildRole role);

    /** Path of the running test binary, for starting it again in a child role. */
    juce::File currentTestBinary();

    /** Runs early entries and child roles; the test main calls this. */
    std::optional<int> runEntriesAndRoles (const juce::StringArray& args);
} // namespace kestro::test
