/*
 * Queues entries in memory and writes them in order to a zip archive through minizip; a second
 * group of functions alters single entries of a finished archive. Adding only fills the queue, and
 * writeTo leaves the queue unchanged, so it can be called again. The altering functions load the
 * whole archive, find the entry through the central directory, change bytes in place and save, so
 * no offset moves.
 */
#include "ZipBuilder.h"

#include <minizip/zip.h>

#include <ctime>

namespace kestro::test
{

namespace
{
    // The high byte 3 names Unix as the host system, which tells readers to look for a Unix mode
    // in the external attributes; the low byte 20 stands for zip version 2.0.
    constexpr int unixHostVersion = (3 << 8) | 20;

    struct LocatedHeaders
    {
        // Offsets count from the start of the archive; -1 means the entry was not found, which
        // patchFile checks.
        juce::int64 localOffset = -1;
        juce::int64 centralOffset = -1;
        juce::int64 dataOffset = -1;
        juce::uint32 compressedSize = 0;
    };

    // Zip numbers are little-endian and not aligned, so they are put together byte by byte: 50 4b
    // 05 06 reads as 0x06054b50.
    juce::uint32 readU32 (const juce::uint8* p) { return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24); }
    juce::uint16 readU16 (const juce::uint8* p) { return (juce::uint16) (p[0] | (p[1] << 8)); }

    /** Finds an entry's headers by walking the central directory of an archive held in memory. */
    LocatedHeaders locate (const juce::MemoryBlock& zip, const std::string& name)
    {
        LocatedHeaders found;
        const auto* bytes = static_cast<const juce::uint8*> (zip.getData());
        const auto size = (juce::int64) zip.getSize();

        juce::int64 eocd = -1;
        // The end record takes 22 bytes plus an optional comment, so the search begins 22 bytes
        // before the end and moves backwards; a 10-byte comment costs 10 more steps. An archive
        // shorter than 22 bytes never enters the loop.
        for (auto i = size - 22; i >= 0; --i)
            if (readU32 (bytes + i) == 0x06054b50)
            {
                eocd = i;
                break;
            }

        if (eocd < 0)
            return found;

        auto pos = (juce::int64) readU32 (bytes + eocd + 16);
        const auto count = readU16 (bytes + eocd + 10);

        for (int n = 0; n < count && pos + 46 <= size; ++n)
        {
            if (readU32 (bytes + pos) != 0x02014b50)
                break;

            const auto nameLen = readU16 (bytes + pos + 28);
            const auto extraLen = readU16 (bytes + pos + 30);
            const auto commentLen = readU16 (bytes + pos + 32);
            const std::string entryName (reinterpret_cast<const char*> (bytes + pos + 46), nameLen);

            if (entryName == name)
            {
                found.centralOffset = pos;
                found.localOffset = readU32 (bytes + pos + 42);
                found.compressedSize = readU32 (bytes + pos + 20);
                const auto* local = bytes + found.localOffset;
                // The local header has its own name and extra lengths, and its extra field may
                // differ from the central one, so they are read from there. With an 8-byte name
                // and no extra field the data starts 30 + 8 = 38 bytes after the header.
                found.dataOffset = found.localOffset + 30 + readU16 (local + 26) + readU16 (local + 28);
                return found;
            }

            // A central record is 46 fixed bytes and three variable parts; with an 8-byte name
            // alone the next one is 54 bytes on.
            pos += 46 + nameLen + extraLen + commentLen;
        }

        return found;
    }

    // Returns false without touching the file when it cannot be read or does not list the entry.
    // The patch may change bytes but has no means to change the length.
    bool patchFile (const juce::File& zip, const std::string& name, const std::function<void (juce::uint8*, const LocatedHeaders&)>& patch)
    {
        juce::MemoryBlock data;
        if (! zip.loadFileAsData (data))
            return false;

        const auto headers = locate (data, name);
        if (headers.localOffset < 0)
            return false;

        patch (static_cast<juce::uint8*> (data.getData()), headers);
        return zip.replaceWithData (data.getData(), data.getSize());
    }

} // namespace

ZipBuilder& ZipBuilder::addFile (const std::string& name, const juce::MemoryBlock& data, bool deflate, int unixMode)
{
    Entry e;
    e.name = name;
    e.data = data;
    e.deflate = deflate;
    e.unixMode = unixMode;
    entries.push_back (std::move (e));
    return *this;
}

ZipBuilder& ZipBuilder::addText (const std::string& name, const std::string& text, bool deflate, int unixMode)
{
    return addFile (name, juce::MemoryBlock (text.data(), text.size()), deflate, unixMode);
}

ZipBuilder& ZipBuilder::addFolder (const std::string& name)
{
    Entry e;
    e.name = name;
    e.deflate = false;
    // Octal mode: 040000 marks a directory and 755 gives its permissions. The name is stored as
    // given, with no slash added.
    e.unixMode = 040755;
    e.folder = true;
    entries.push_back (std::move (e));
    return *this;
}

ZipBuilder& ZipBuilder::addSymlink (const std::string& name, const std::string& linkTarget)
{
    // Unix zip tools store a link as an entry whose content is the target path; the 0120000 bits
    // of the mode mark it as a link.
    return addText (name, linkTarget, false, 0120777);
}

// The content is not held in memory: the generator is called block by block during writeTo.
// Whatever it refers to must therefore live until then.
ZipBuilder& ZipBuilder::addGenerated (const std::string& name, juce::uint64 size, bool deflate, Generator generator)
{
    Entry e;
    e.name = name;
    e.generator = std::move (generator);
    e.generatedSize = size;
    e.deflate = deflate;
    entries.push_back (std::move (e));
    return *this;
}

juce::Result ZipBuilder::writeTo (const juce::File& file) const
{
    // An existing archive is replaced, not appended to. On a later failure the archive is closed
    // and the partly written file stays on disk.
    file.deleteFile();
    file.getParentDirectory().createDirectory();

    zipFile zip = zipOpen64 (file.getFullPathName().toRawUTF8(), APPEND_STATUS_CREATE);
    if (zip == nullptr)
        return juce::Result::fail ("zipOpen64 failed: " + file.getFullPathName());

    for (const auto& e : entries)
    {
        zip_fileinfo info {};
        info.tmz_date.tm_year = 2024;
        // Months count from 0, so this is 1 January 2024. A fixed date keeps the archive
        // independent of the day the test runs.
        info.tmz_date.tm_mon = 0;
        info.tmz_date.tm_mday = 1;
        // The upper 16 bits carry the Unix mode; 0x10 in the lower part is the DOS directory
        // attribute.
        info.external_fa = (uLong) e.unixMode << 16;
        if (e.folder)
            info.external_fa |= 0x10;

        const auto size = e.generator != nullptr ? e.generatedSize : (juce::uint64) e.data.getSize();
        // Sizes from 4294967295 up do not fit the 32-bit fields, and minizip must be told before
        // the entry's data arrives.
        const int zip64 = size >= 0xffffffffull ? 1 : 0;

        // The negative window size asks for raw deflate without a zlib header, as the zip format
        // requires. Method 0 stores the bytes as they are.
        if (zipOpenNewFileInZip4_64 (zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, e.deflate ? Z_DEFLATED : 0, e.deflate ? Z_DEFAULT_COMPRESSION : 0, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, unixHostVersion, 0, zip64)
            != ZIP_OK)
        {
            zipClose (zip, nullptr);
            return juce::Result::fail ("zipOpenNewFileInZip4_64 failed: " + juce::String (e.name));
        }

        bool ok = true;

        if (e.generator != nullptr)
        {
            juce::HeapBlock<char> block (1 << 20);
            for (juce::uint64 offset = 0; ok && offset < e.generatedSize;)
            {
                // Blocks hold up to 1 MiB, so 2.5 MiB goes out as 1, 1 and 0.5 MiB and a huge
                // entry needs only one block of memory.
                const auto n = (size_t) juce::jmin<juce::uint64> (1 << 20, e.generatedSize - offset);
                e.generator (offset, block.get(), n);
                ok = zipWriteInFileInZip (zip, block.get(), (unsigned) n) == ZIP_OK;
                offset += n;
            }
        }
        else if (e.data.getSize() > 0)
        {
            ok = zipWriteInFileInZip (zip, e.data.getData(), (unsigned) e.data.getSize()) == ZIP_OK;
        }

        // Closing stands first in the condition so that the entry is also closed after a failed
        // write, before the archive itself is.
        if (zipCloseFileInZip (zip) != ZIP_OK || ! ok)
        {
            zipClose (zip, nullptr);
            return juce::Result::fail ("writing entry failed: " + juce::String (e.name));
        }
    }

    if (zipClose (zip, nullptr) != ZIP_OK)
        return juce::Result::fail ("zipClose failed: " + file.getFullPathName());

    return juce::Result::ok();
}

bool ZipBuilder::corruptStoredEntry (const juce::File& zip, const std::string& name)
{
    bool flipped = false;
    const auto patched = patchFile (zip, name, [&] (juce::uint8* bytes, const LocatedHeaders& h)
                                    {
                                        // An empty entry has no byte to change. patchFile still
                                        // succeeds then, so `flipped` is what turns the result
                                        // into false.
                                        if (h.compressedSize == 0)
                                            return;
                                        // XOR with a non-zero value always changes the byte, so a
                                        // stored entry no longer matches its CRC while its sizes
                                        // stay right. With 10 bytes of data, byte 5 is hit.
                                        bytes[h.dataOffset + h.compressedSize / 2] ^= 0x5a;
                                        flipped = true; });
    return patched && flipped;
}

bool ZipBuilder::patchMethod (const juce::File& zip, const std::string& name, int method)
{
    return patchFile (zip, name, [&] (juce::uint8* bytes, const LocatedHeaders& h)
                      {
                          // The method is kept in both headers, low byte first, and both are
                          // changed so that a reader sees the same value in either: 99 is written
                          // as 63 00 in hex.
                          bytes[h.localOffset + 8] = (juce::uint8) (method & 0xff);
                          bytes[h.localOffset + 9] = (juce::uint8) (method >> 8);
                          bytes[h.centralOffset + 10] = (juce::uint8) (method & 0xff);
                          bytes[h.centralOffset + 11] = (juce::uint8) (method >> 8); });
}

bool ZipBuilder::setEncryptedFlag (const juce::File& zip, const std::string& name)
{
    return patchFile (zip, name, [&] (juce::uint8* bytes, const LocatedHeaders& h)
                      {
                          // Bit 0 of the flags marks an entry as encrypted. Only the flag is set
                          // in both headers; the data stays as it was.
                          bytes[h.localOffset + 6] |= 1;
                          bytes[h.centralOffset + 8] |= 1; });
}

ZipBuilder::Generator ZipBuilder::textLikeData (juce::uint32 seed)
{
    return [seed] (juce::uint64 offset, char* dest, size_t size)
    {
        static const char* const words[] = { "kestro ", "patch ", "sample ", "velocity ", "layer ", "loop ", "release ", "attack ", "filter ", "reverb ", "chorus ", "\n" };
        // Position-derived so any block can be produced on its own.
        for (size_t i = 0; i < size;)
        {
            const auto pos = offset + i;
            const auto wordIndex = pos / 8;
            // Each 8-byte slot picks its word from a hash of its index and the seed, so the bytes
            // do not depend on how the blocks are cut. Offset 17 is byte 1 of slot 2, whichever
            // call asks for it.
            auto h = (juce::uint32) (wordIndex * 2654435761u) ^ seed;
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            h ^= h >> 15;
            const char* w = words[h % 12];
            const auto wlen = strlen (w);
            const auto within = (size_t) (pos % 8);
            // Shorter words are filled up to 8 bytes with one letter taken from the hash: `patch `
            // has 6 characters and gets two. `velocity ` has 9 and loses its final space.
            dest[i] = within < wlen ? w[within] : (char) ('a' + (h >> 8) % 26);
            ++i;
        }
    };
}

} // namespace kestro::test
