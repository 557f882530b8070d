/*
 * Stores a behaviour document behind a program's bytes and finds it again by reading from the end
 * of the file. Both readers depend on hasTrailer, and the writer goes through programPart before
 * appending. The remaining helpers build an installer on disk and parse the log lines.
 */
#include "support/FakeInstallerTrailer.h"

namespace kestro::test
{
namespace
{
    constexpr size_t tailSize = 16;

    bool hasTrailer (const juce::MemoryBlock& file, juce::uint64& jsonSize)
    {
        if (file.getSize() < tailSize)
            return false;

        auto* end = static_cast<const char*> (file.getData()) + file.getSize();

        if (std::memcmp (end - 8, FakeInstallerTrailer::magic, 8) != 0)
            return false;

        jsonSize = juce::ByteOrder::littleEndianInt64 (end - 16);
        // Rejects a length larger than the bytes before the tail, so the callers' subtractions
        // cannot wrap below zero. jsonSize is meaningful only when this returns true.
        return jsonSize <= file.getSize() - tailSize;
    }
} // namespace

juce::MemoryBlock FakeInstallerTrailer::programPart (const juce::MemoryBlock& file)
{
    juce::uint64 jsonSize = 0;

    if (! hasTrailer (file, jsonSize))
        return file;

    // A 1036-byte file with 20 bytes of JSON gives 1036 - 16 - 20 = 1000 program bytes.
    return juce::MemoryBlock (file.getData(), file.getSize() - tailSize - (size_t) jsonSize);
}

juce::var FakeInstallerTrailer::behaviourOf (const juce::MemoryBlock& file)
{
    juce::uint64 jsonSize = 0;

    if (! hasTrailer (file, jsonSize))
        return {};

    auto* start = static_cast<const char*> (file.getData()) + file.getSize() - tailSize - jsonSize;
    return juce::JSON::parse (juce::String::fromUTF8 (start, (int) jsonSize));
}

juce::MemoryBlock FakeInstallerTrailer::withBehaviour (const juce::MemoryBlock& program, const juce::var& behaviour)
{
    // Drops an existing trailer first, so a new behaviour replaces the old one instead of stacking
    // behind it.
    auto result = programPart (program);
    const auto json = juce::JSON::toString (behaviour, true);
    result.append (json.toRawUTF8(), json.getNumBytesAsUTF8());

    juce::uint8 size[8];
    const auto n = (juce::uint64) json.getNumBytesAsUTF8();

    // Lowest byte first, matching the read in hasTrailer: 300 is stored as 44, 1, then six zeros.
    for (int i = 0; i < 8; ++i)
        size[i] = (juce::uint8) (n >> (8 * i));

    result.append (size, 8);
    result.append (magic, 8);
    return result;
}

#ifdef KESTRO_BIN_DIR
bool makeFakeInstaller (const juce::File& out, const juce::var& behaviour, bool executable)
{
    juce::MemoryBlock program;

    if (! juce::File (KESTRO_BIN_DIR).getChildFile ("fake-installer").loadFileAsData (program))
        return false;

    out.getParentDirectory().createDirectory();
    const auto bytes = FakeInstallerTrailer::withBehaviour (program, behaviour);

    if (! out.replaceWithData (bytes.getData(), bytes.getSize()))
        return false;

    return executable ? out.setExecutePermission (true) : true;
}

juce::Array<juce::var> readInstallerLog()
{
    juce::Array<juce::var> lines;
    const auto sandbox = juce::SystemStats::getEnvironmentVariable ("KESTRO_SANDBOX", {});

    // Blank lines are skipped, so a trailing newline adds no void entry.
    for (auto& line : juce::StringArray::fromLines (juce::File (sandbox).getChildFile ("installer-log.jsonl").loadFileAsString()))
        if (line.trim().isNotEmpty())
            lines.add (juce::JSON::parse (line));

    return lines;
}
#endif
} // namespace kestro::test
