#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

namespace kestro::test
{

/** Writes zip archives for tests with names stored verbatim (unsafe ones included),
    stored or deflated entries, Unix modes, and helpers that damage headers or data.
*/
class ZipBuilder
{
public:
    /** Fills a block of an entry's data; called with the offset of the block's first byte. */
    using Generator = std::function<void (juce::uint64 offset, char* dest, size_t size)>;

    ZipBuilder& addFile (const std::string& name, const juce::MemoryBlock& data, bool deflate = true, int unixMode = 0100644);
    ZipBuilder& addText (const std::string& name, const std::string& text, bool deflate = true, int unixMode = 0100644);
    ZipBuilder& addFolder (const std::string& name);
    ZipBuilder& addSymlink (const std::string& name, const std::string& linkTarget);

    /** An entry of size bytes produced block by block, so large entries never sit in memory. */
    ZipBuilder& addGenerated (const std::string& name, juce::uint64 size, bool deflate, Generator generator);

    /** Writes the archive, replacing file; an archive without entries is valid too. */
    juce::Result writeTo (const juce::File& file) const;

    /** Flips one data byte of a stored entry, leaving its CRC stale. */
    static bool corruptStoredEntry (const juce::File& zip, const std::string& name);

    /** Sets the compression method of an entry in both its local and central header. */
    static bool patchMethod (const juce::File& zip, const std::string& name, int method);

    /** Sets the "encrypted" flag of an entry in both its local and central header. */
    static bool setEncryptedFlag (const juce::File& zip, const std::string& name);

    /** Deterministic, moderately compressible bytes (text-like), for large entries. */
    static Generator textLikeData (juce::uint32 seed);

private:
    struct Entry
    {
        std::string name;
        juce::MemoryBlock data;
        Generator generator;
        juce::uint64 generatedSize = 0;
        bool deflate = true;
        int unixMode = 0100644;
        bool folder = false;
    };

    std::vector<Entry> entries;
};

} // namespace kestro::test
