/*
 * Unpacks a zip archive into a new, uniquely named temporary folder and hands back an object that
 * deletes the folder when it goes. extractZip checks the path, has createExtractionFolder make and
 * lock the folder, then lets extractEntries walk the archive and write it entry by entry. Errors
 * travel as text, with an empty string meaning success, and the first one ends the walk.
 * Cancelling travels the same way, as one fixed text. An entry's name is checked before anything
 * is written for it.
 */
#include "ZipExtraction.h"

#include "backend/LeftoverWork.h"
#include "platform/Folders.h"
#include "platform/ScratchFile.h"
#include "shared/ProductFolders.h"

#include <minizip/unzip.h>

#include <vector>

namespace backend
{

namespace
{
    // Doubles as the cancel signal: extractZip sets cancelled by comparing the returned error with
    // this text, so no other failure may use the same words.
    const char* const cancelledText = "Unzip cancelled by user.";

    // Also the most data handled between two cancel checks. An entry of 200,000 bytes takes at
    // least four reads with data, then one that returns 0.
    constexpr int readBlockSize = 65536;

    bool hasZipExtension (const juce::File& file)
    {
        return file.getFileExtension().equalsIgnoreCase (".zip");
    }

    juce::String fromStoredName (const std::vector<char>& bytes)
    {
        if (bytes.empty())
            return {};

        const auto* data = bytes.data();
        const auto size = bytes.size();

        if (juce::CharPointer_UTF8::isValidString (data, (int) size))
            return juce::String::fromUTF8 (data, (int) size);

        // Not UTF-8 (old archivers store the DOS code page): keep every byte visible, one char each.
        juce::String text;
        // The step through unsigned char matters where char is signed: byte 0x81 becomes character
        // 0x81, not a negative value widened to a huge one.
        for (size_t i = 0; i < size; ++i)
            text << juce::String::charToString ((juce::juce_wchar) (unsigned char) data[i]);
        return text;
    }

    /** Classic minizip refuses to open an archive with no entries at all, so recognise that
    case from the end-of-central-directory record to report it as empty rather than broken.
*/
    bool isEmptyZipArchive (const juce::File& file)
    {
        const auto size = file.getSize();
        if (size < 22)
            return false;

        juce::FileInputStream in (file);
        if (! in.openedOk())
            return false;

        // The record may be followed by a comment of up to 65535 bytes, so at most the last 65557
        // bytes can matter. For a file of 100,000 bytes the read starts at 34,443.
        const auto tailSize = (int) juce::jmin<juce::int64> (size, 22 + 65535);
        in.setPosition (size - tailSize);
        juce::MemoryBlock tail;
        if (in.readIntoMemoryBlock (tail, tailSize) != (size_t) tailSize)
            return false;

        const auto* bytes = static_cast<const unsigned char*> (tail.getData());

        // Searched from the back, starting at the last place where a whole 22-byte record fits;
        // that bound also keeps the reads up to i + 11 inside the block.
        for (int i = tailSize - 22; i >= 0; --i)
        {
            if (bytes[i] == 'P' && bytes[i + 1] == 'K' && bytes[i + 2] == 5 && bytes[i + 3] == 6)
            {
                // Both counts are little-endian 16-bit values: bytes 0x2C 0x01 mean 300.
                const auto entriesOnDisk = bytes[i + 8] | (bytes[i + 9] << 8);
                const auto entriesTotal = bytes[i + 10] | (bytes[i + 11] << 8);
                return entriesOnDisk == 0 && entriesTotal == 0;
            }
        }

        return false;
    }

    bool isFolderEntry (const unz_file_info64& info, const juce::String& storedName)
    {
        if (storedName.endsWithChar ('/') || storedName.endsWithChar ('\\'))
            return true;

        // The high byte of the version field tells which system made the entry, and so how
        // external_fa is to be read. For 0x031E it is 3, Unix, where the file mode sits in the
        // upper 16 bits: mode 040755 masked with 0170000 leaves 040000, a folder.
        const auto hostSystem = (info.version >> 8) & 0xff;
        constexpr uLong unixHost = 3;

        if (hostSystem == unixHost)
            return ((info.external_fa >> 16) & 0170000) == 0040000;

        return (info.external_fa & 0x10) != 0; // DOS directory attribute
    }

    /** Closes the archive on every path. */
    struct ArchiveHandle
    {
        explicit ArchiveHandle (unzFile f) : file (f) {}
        ~ArchiveHandle()
        {
            if (file != nullptr)
                unzClose (file);
        }

        ArchiveHandle (const ArchiveHandle&) = delete;
        ArchiveHandle& operator= (const ArchiveHandle&) = delete;

        unzFile file;
    };

    juce::String extractFileEntry (unzFile archive,
                                   const unz_file_info64& info,
                                   const juce::String& storedName,
                                   const juce::File& target,
                                   const ZipCancelCallback& shouldCancel)
    {
        const auto parent = target.getParentDirectory();

        // An archive need not list a folder before the files in it, so the parent is made here. A
        // failed create does not matter if the folder is there after all.
        if (! parent.createDirectory() && ! parent.isDirectory())
            return "Could not create zip parent directory: " + parent.getFullPathName();

        // A later entry of the same name replaces an earlier one. The folder is deleted after its
        // content is installed, so nothing here is synced to disk.
        kestro::platform::ScratchFile out;

        if (! out.create (target))
            return "Could not write zip entry: " + target.getFullPathName();

        // Without a password the reader would hand back cipher text, and for methods it cannot
        // inflate it hands back the raw bytes unchecked; only stored and deflated entries are read.
        constexpr uLong encryptedFlag = 1;
        const bool readable = (info.flag & encryptedFlag) == 0
                              && (info.compression_method == 0 || info.compression_method == Z_DEFLATED);

        if (! readable || unzOpenCurrentFile (archive) != UNZ_OK)
            return "Failed to open zip entry: " + storedName;

        // Errors leave the lambda, not the function, so that the output and the archive entry are
        // both closed below whatever happened in the loop.
        auto error = [&]() -> juce::String
        {
            char block[readBlockSize];

            for (;;)
            {
                auto cancelError = unzipCancelledError (shouldCancel);
                if (cancelError.isNotEmpty())
                    return cancelError;

                const auto numRead = unzReadCurrentFile (archive, block, (unsigned) sizeof (block));

                if (numRead < 0)
                    return "Failed to unzip entry: " + storedName;

                if (numRead == 0)
                    return {};

                if (! out.write (block, (size_t) numRead))
                    return "Could not write zip entry: " + target.getFullPathName();
            }
        }();

        if (! out.close() && error.isEmpty())
            error = "Could not write zip entry: " + target.getFullPathName();

        // The reader checks the entry's CRC only when it is closed.
        const auto closeResult = unzCloseCurrentFile (archive);

        // Only now is the entry known to be whole: a bad CRC turns an extraction without read or
        // write errors into a failure.
        if (error.isEmpty() && closeResult != UNZ_OK)
            error = "Failed to unzip entry: " + storedName;

        return error;
    }

} // namespace

//==============================================================================
ZipExtraction::~ZipExtraction()
{
    cleanup();
}

ZipExtraction::ZipExtraction (ZipExtraction&& other) noexcept
    : folder (std::move (other.folder)),
      error (std::move (other.error)),
      cancelled (other.cancelled),
      ownerLock (std::move (other.ownerLock))
{
    // A moved-from object must name no folder, or its destructor would delete the one just handed
    // over. ownerLock needs no reset, since moving from a unique_ptr leaves it null.
    other.folder = juce::File();
    other.error = juce::String();
    other.cancelled = false;
}

ZipExtraction& ZipExtraction::operator= (ZipExtraction&& other) noexcept
{
    if (this != &other)
    {
        // The folder held so far must go first, while its path and lock are still known.
        cleanup();
        folder = std::move (other.folder);
        error = std::move (other.error);
        cancelled = other.cancelled;
        ownerLock = std::move (other.ownerLock);
        other.folder = juce::File();
        other.error = juce::String();
        other.cancelled = false;
    }

    return *this;
}

juce::File ZipExtraction::getExtractedFolder() const
{
    if (error.isEmpty() && folder.isDirectory())
        return folder;

    return {};
}

void ZipExtraction::cleanup()
{
    // The content goes while the lock is still held, so that a clean-up elsewhere does not take
    // the half-deleted folder for a leftover.
    if (folder != juce::File() && folder.exists())
        folder.deleteRecursively (false);

    // The lock file's path is derived from folder, so this has to come before folder is cleared.
    if (ownerLock != nullptr)
        LeftoverWork::ownerLockFor (folder).deleteFile();

    ownerLock.reset();
    folder = juce::File();
}

//==============================================================================
juce::File extractionTempRoot()
{
    return kestro::install::installerFolderIn (kestro::platform::privateTemp());
}

juce::File extractionFolderRoot()
{
    const auto tempRoot = extractionTempRoot();
    return tempRoot == juce::File() ? juce::File() : tempRoot.getChildFile ("extracted-archives");
}

// Gives the lock to owner but leaves owner.folder alone: the caller must store the returned path
// there, as cleanup needs both. errorOut is written just on failure, so pass it in empty.
juce::File createExtractionFolder (ZipExtraction& owner, juce::String& errorOut)
{
    const auto root = extractionFolderRoot();

    if (root == juce::File() || (! root.createDirectory() && ! root.isDirectory()))
    {
        errorOut = "Failed to create extraction root: " + root.getFullPathName();
        return {};
    }

    const auto folder = root.getChildFile (juce::Uuid().toString());
    auto lock = LeftoverWork::createOwnedFolder (folder);

    if (lock == nullptr)
    {
        errorOut = "Failed to create extraction directory: " + folder.getFullPathName();
        return {};
    }

    owner.ownerLock = std::move (lock);
    return folder;
}

// Judges the name alone, without touching the disk. A ".." part is refused even in "a/../b", which
// would stay inside; "a..b" passes because its one part is not exactly "..". A colon is refused
// since it can mark a Windows drive.
bool isUnsafeEntryPath (const juce::String& entryName)
{
    if (entryName.isEmpty())
        return true;

    const auto name = entryName.replaceCharacter ('\\', '/');

    if (name.startsWithChar ('/') || name.containsChar (':'))
        return true;

    for (const auto& part : juce::StringArray::fromTokens (name, "/", {}))
        if (part == "..")
            return true;

    return false;
}

juce::String unzipCancelledError (const ZipCancelCallback& shouldCancel)
{
    if (shouldCancel != nullptr && shouldCancel())
        return cancelledText;

    return {};
}

// Files written before an error stay in folder; in extractZip they go with the result that owns
// it.
juce::String extractEntries (const juce::String& zipPath, const juce::File& folder, const ZipCancelCallback& shouldCancel)
{
    ArchiveHandle archive (unzOpen64 (zipPath.toRawUTF8()));

    if (archive.file == nullptr)
    {
        if (isEmptyZipArchive (juce::File (zipPath)))
            return "Zip archive is empty.";

        return "Failed to open zip: " + zipPath;
    }

    auto status = unzGoToFirstFile (archive.file);

    if (status == UNZ_END_OF_LIST_OF_FILE)
        return "Zip archive is empty.";

    if (status != UNZ_OK)
        return "Failed while iterating zip entries.";

    const auto folderPath = folder.getFullPathName();

    for (;;)
    {
        auto cancelError = unzipCancelledError (shouldCancel);
        if (cancelError.isNotEmpty())
            return cancelError;

        unz_file_info64 info {};
        if (unzGetCurrentFileInfo64 (archive.file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return "Failed to read zip entry.";

        // The first call gave the name's length; one more byte leaves room for the terminating
        // zero, which the resize below drops.
        std::vector<char> nameBytes (info.size_filename + 1, 0);
        if (unzGetCurrentFileInfo64 (archive.file, &info, nameBytes.data(), (uLong) nameBytes.size(), nullptr, 0, nullptr, 0) != UNZ_OK)
            return "Failed to read zip entry.";

        nameBytes.resize (info.size_filename);
        const auto storedName = fromStoredName (nameBytes);

        if (isUnsafeEntryPath (storedName))
            return "Zip entry has an unsafe path: " + storedName;

        const auto target = folder.getChildFile (storedName.replaceCharacter ('\\', '/'));

        // A second check, on the resolved path. isAChildOf is false for the folder itself, so an
        // entry that resolves to it needs the first comparison to pass.
        if (! target.getFullPathName().equalsIgnoreCase (folderPath) && ! target.isAChildOf (folder))
            return "Zip entry escapes extraction directory: " + storedName;

        if (isFolderEntry (info, storedName))
        {
            if (! target.createDirectory() && ! target.isDirectory())
                return "Could not create zip directory: " + target.getFullPathName();
        }
        else
        {
            // Link entries are written as plain files holding the link text: nothing we
            // unpack may point outside the folder.
            auto entryError = extractFileEntry (archive.file, info, storedName, target, shouldCancel);
            if (entryError.isNotEmpty())
                return entryError;
        }

        status = unzGoToNextFile (archive.file);

        if (status == UNZ_END_OF_LIST_OF_FILE)
            return {};

        if (status != UNZ_OK)
            return "Failed while iterating zip entries.";
    }
}

ZipExtraction extractZip (const juce::String& zipPath, const ZipCancelCallback& shouldCancel)
{
    ZipExtraction result;
    // juce::File expects an absolute path, so a relative one is turned into an empty File and
    // reported as not found.
    const juce::File zipFile (zipPath.isNotEmpty() && juce::File::isAbsolutePath (zipPath) ? juce::File (zipPath) : juce::File());

    if (zipPath.isEmpty() || zipFile == juce::File() || ! zipFile.existsAsFile())
    {
        result.error = "Zip file not found: " + zipPath;
        return result;
    }

    if (! hasZipExtension (zipFile))
    {
        result.error = "Not a zip file: " + zipPath;
        return result;
    }

    // Checked before the folder is made, so a job cancelled early leaves nothing on disk.
    auto cancelError = unzipCancelledError (shouldCancel);
    if (cancelError.isNotEmpty())
    {
        result.error = cancelError;
        result.cancelled = true;
        return result;
    }

    juce::String folderError;
    result.folder = createExtractionFolder (result, folderError);

    if (folderError.isNotEmpty())
    {
        result.folder = juce::File();
        result.error = folderError;
        return result;
    }

    result.error = extractEntries (zipFile.getFullPathName(), result.folder, shouldCancel);
    result.cancelled = result.error == cancelledText;
    return result;
}

} // namespace backend
