/*
 * Installs a folder by replacing the destination with a copy, marking it with a probe file,
 * opening it to users and writing a JSON receipt that holds its path. The receipt is the hand-over
 * between two programs: a caller lists the receipt names before an installer runs, and
 * findNewReceipt afterwards takes the one name not in that list, reads the path and deletes the
 * file. Writer and reader agree on locationKey and on the folder the caller passes to both. The
 * access functions differ in level and depth and end in platform::FileAccess.
 */
#include "shared/InstallUtils.h"

#include "platform/AtomicFile.h"
#include "platform/FileAccess.h"
#include "platform/Folders.h"
#include "shared/ProductFolders.h"

namespace kestro::install
{
namespace
{
    const char* const probeFileName = ".kestro-installed";
    const char* const locationKey = "installed_location";

    // Receipts are a line of JSON; anything larger is not one of ours.
    constexpr int maxReceiptBytes = 65536;

    /** Reads a receipt without following links or reading more than a receipt can hold. */
    juce::var readReceipt (const juce::File& file)
    {
        // The size is tested before opening, so an oversized file costs no read.
        if (file.isSymbolicLink() || ! file.existsAsFile() || file.getSize() > maxReceiptBytes)
            return {};

        juce::FileInputStream in (file);
        if (! in.openedOk())
            return {};

        juce::MemoryBlock bytes;
        // Asking for one byte more than allowed shows a file that grew after the size test: it
        // yields 65537 bytes and is refused, where a read of exactly 65536 would pass a cut-off
        // text to the parser.
        in.readIntoMemoryBlock (bytes, maxReceiptBytes + 1);
        if (bytes.getSize() > (size_t) maxReceiptBytes)
            return {};

        return juce::JSON::parse (bytes.toString());
    }

    juce::Result writeText (const juce::File& file, const juce::String& text)
    {
        // Existing CRLF pairs are reduced to LF first; replacing LF directly would turn "\r\n"
        // into "\r\r\n".
        const auto utf8 = text.replace ("\r\n", "\n").replace ("\n", "\r\n").toStdString();
        return platform::replaceFileAtomically (file, utf8.data(), utf8.size(), 0644);
    }
} // namespace

juce::File receiptsFolder()
{
    // An unknown installer folder is passed on as an empty File, so no path gets built on an empty
    // base.
    const auto folder = installerFolder (platform::FolderKind::commonAppData);
    return folder == juce::File() ? juce::File() : folder.getChildFile ("receipts");
}

juce::StringArray listReceiptNames (const juce::File& folder)
{
    juce::StringArray names;

    // A folder that doesn't exist yet counts as holding no receipts, so a list taken before the
    // very first install still works as namesBefore.
    if (folder == juce::File() || ! folder.isDirectory())
        return names;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.json"))
        names.add (file.getFileName());

    names.sort (true);
    return names;
}

juce::String findNewReceipt (const juce::StringArray& namesBefore, const juce::File& folder, juce::File& installedLocation)
{
    juce::StringArray newNames;

    for (const auto& name : listReceiptNames (folder))
        if (! namesBefore.contains (name))
            newNames.add (name);

    // Exactly one new name is required, because with two there is no telling which belongs to the
    // run just finished.
    if (newNames.isEmpty())
        return "No Receipt was written";

    if (newNames.size() > 1)
        return "Multiple Receipts were written";

    const auto receipt = folder.getChildFile (newNames[0]);
    const auto json = readReceipt (receipt);

    if (! json.isObject() || ! json.hasProperty (locationKey))
        return "Receipt is not valid JSON with installed_location";

    const auto location = json[locationKey].toString().trim();

    if (location.isEmpty())
        return "Receipt installed_location is empty";

    if (! juce::File::isAbsolutePath (location))
        return "Receipt installed_location is not an absolute path";

    // Set only after every check has passed: on an error the caller's installedLocation is
    // unchanged and the receipt stays in the folder.
    installedLocation = juce::File (location);
    receipt.deleteFile();
    return {};
}

juce::String writeReceipt (const juce::File& folder, const juce::File& installedLocation)
{
    if (folder == juce::File() || (! folder.createDirectory() && ! folder.isDirectory()))
        return "Failed to create receipts folder: " + folder.getFullPathName();

    // The juce::var made from this pointer below takes over the reference-counted object and frees
    // it.
    auto* object = new juce::DynamicObject();
    object->setProperty (locationKey, installedLocation.getFullPathName());

    const auto text = juce::JSON::toString (juce::var (object), true, 15);
    // A fresh UUID as the name keeps receipts from overwriting one another and makes each one show
    // up as new in findNewReceipt.
    const auto receipt = folder.getChildFile (juce::Uuid().toString() + ".json");

    if (writeText (receipt, text).failed())
        return "Failed to write Receipt: " + receipt.getFullPathName();

    // Access is granted after writing so that the recursive grant also covers the new receipt. An
    // error from here therefore comes back with the receipt already in place.
    const auto granted = grantReadWriteAccess (folder, true);
    return granted.failed() ? granted.getErrorMessage() : juce::String();
}

juce::String installFolder (const juce::File& source, const juce::File& destination, const juce::File& receiptsFolderToUse)
{
    if (! source.isDirectory())
        return "Source is not a directory: " + source.getFullPathName();

    // Must come before the deletion below, which would otherwise run on the file system root.
    if (isForbiddenDestination (destination))
        return "Destination is not allowed: " + destination.getFullPathName();

    // With false, symbolic links are removed themselves and the folders they point to are not
    // entered.
    if (destination.exists() && ! destination.deleteRecursively (false))
        return "Failed to remove existing destination: " + destination.getFullPathName();

    if (! destination.createDirectory())
        return "Failed to create destination: " + destination.getFullPathName();

    for (const auto& item : source.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
    {
        const auto target = destination.getChildFile (item.getFileName());

        if (item.isDirectory())
        {
            if (! item.copyDirectoryTo (target))
                return "Failed to copy directory: " + item.getFullPathName();
        }
        else if (! item.copyFileTo (target))
        {
            return "Failed to copy file: " + item.getFullPathName();
        }
    }

    // Written after the loop, so a copy that stops midway returns without writing it, and before
    // the grant, so the grant covers it too. The file is empty; hasInstallProbe looks only at its
    // existence.
    const auto probe = destination.getChildFile (probeFileName);
    if (writeText (probe, {}).failed())
        return "Failed to write Probe file: " + probe.getFullPathName();

    const auto granted = grantReadWriteAccess (destination, true);
    if (granted.failed())
        return granted.getErrorMessage();

    // Last step, so a receipt names a folder that has been copied, marked and opened.
    return writeReceipt (receiptsFolderToUse, destination);
}

bool isForbiddenDestination (const juce::File& destination)
{
    const auto path = destination.getFullPathName().trim();

    if (path.isEmpty() || ! path.startsWithChar ('/'))
        return true;

    if (destination.getParentDirectory() == destination)
        return true;

    // Catches a drive root behind a leading slash: "/C:/" is trimmed to "/C:", which has 3
    // characters and a colon. "/opt" has 4 and passes.
    const auto stripped = path.trimCharactersAtEnd ("\\/");
    return stripped.length() <= 3 && stripped.containsChar (':');
}

bool hasInstallProbe (const juce::File& folder)
{
    return folder.getChildFile (probeFileName).existsAsFile();
}

juce::File consoleUserProfileFolder()
{
    return platform::folder (platform::FolderKind::home);
}

juce::File productContentFolder (const juce::String& productName)
{
    const auto maker = makerFolder (platform::FolderKind::commonAppData);
    return maker == juce::File() ? juce::File() : platform::childNamed (maker, productName);
}

// The levels are plain numbers and not bit flags: read is 0 and read-write is 2, so masks would
// give wrong answers. A number outside the enum includes neither right.
bool levelIncludesRead (int level) { return level == readLevel || level == readWriteLevel; }
bool levelIncludesWrite (int level) { return level == writeLevel || level == readWriteLevel; }

juce::Result grantAuthenticatedUsersAccess (const juce::File& path, int level, bool recursive)
{
    return platform::FileAccess::grant (path, level, recursive);
}

juce::Result grantReadAccess (const juce::File& path, bool recursive) { return grantAuthenticatedUsersAccess (path, readLevel, recursive); }
juce::Result grantWriteAccess (const juce::File& path, bool recursive) { return grantAuthenticatedUsersAccess (path, writeLevel, recursive); }
juce::Result grantReadWriteAccess (const juce::File& path, bool recursive) { return grantAuthenticatedUsersAccess (path, readWriteLevel, recursive); }

juce::Result applyAuthenticatedUsersAce (const juce::File& path, int level)
{
    return platform::FileAccess::grant (path, level, false);
}
} // namespace kestro::install
