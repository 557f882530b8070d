#pragma once

#include <juce_core/juce_core.h>

namespace kestro::test
{
/** The behaviour of a fake installer travels inside its own file, after the program:
        <program> <behaviour JSON> <u64 LE length of the JSON> "KFIBHV01". So it survives
        zipping, copying and the service's staging copy.
    */
struct FakeInstallerTrailer
{
    static constexpr const char* magic = "KFIBHV01";

    /** The program bytes of a file without any trailer. */
    static juce::MemoryBlock programPart (const juce::MemoryBlock& file);

    /** The behaviour stored in a file's trailer, or void. */
    static juce::var behaviourOf (const juce::MemoryBlock& file);

    /** The program of `program` with a new trailer. */
    static juce::MemoryBlock withBehaviour (const juce::MemoryBlock& program, const juce::var& behaviour);
};

/** Writes a fake installer with this behaviour to out (see tests/tools/fake-installer);
    executable false leaves it without exec bits, as an archive may. */
bool makeFakeInstaller (const juce::File& out, const juce::var& behaviour, bool executable = true);

/** The lines the fake installers of the current sandbox logged, oldest first. */
juce::Array<juce::var> readInstallerLog();
} // namespace kestro::test
