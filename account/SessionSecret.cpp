/*
 * Keeps a random per-user secret as 64 hex digits in a private file. loadOrCreate first tries load
 * and, when that gives nothing, prepares the folder, draws new bytes and stores them before
 * returning them. Each failing step ends in an empty text.
 */
#include "SessionSecret.h"

#include "platform/AtomicFile.h"
#include "platform/FileInfo.h"
#include "platform/Folders.h"
#include "shared/ProductFolders.h"

namespace kestro::licensing
{
namespace
{
    constexpr int secretBytes = 32;

    juce::String readRandomHex()
    {
        juce::FileInputStream in (juce::File ("/dev/urandom"));
        juce::uint8 bytes[secretBytes];

        // A short read counts as failure, so a partly filled buffer never becomes a secret.
        if (! in.openedOk() || in.read (bytes, secretBytes) != secretBytes)
            return {};

        return juce::String::toHexString (bytes, secretBytes, 0);
    }

    bool isWellFormed (const juce::String& secret)
    {
        return secret.length() == secretBytes * 2 && secret.containsOnly ("0123456789abcdef");
    }
} // namespace

juce::File SessionSecret::getFile()
{
    const auto maker = install::makerFolder (platform::FolderKind::userAppData);
    return maker == juce::File() ? juce::File() : maker.getChildFile (".session-secret");
}

juce::File SessionSecret::ensurePrivateFolder()
{
    const auto folder = install::makerFolder (platform::FolderKind::userAppData);

    if (folder == juce::File())
        return {};

    if (! folder.isDirectory() && ! folder.createDirectory())
        return {};

    // Any group or other permission bit triggers the change: 0755 & 077 leaves 055, while 0700
    // leaves 0 and is left alone.
    if ((kestro::platform::FileInfo::of (folder).mode & 077) != 0 && ! kestro::platform::FileInfo::setMode (folder, 0700))
        return {};

    return folder;
}

juce::String SessionSecret::load()
{
    const auto file = getFile();

    // The size limit is tested before the whole file is read into memory.
    if (file == juce::File() || ! file.existsAsFile() || file.getSize() > 1024)
        return {};

    const auto text = file.loadFileAsString().trim();
    return isWellFormed (text) ? text : juce::String();
}

juce::String SessionSecret::loadOrCreate()
{
    auto secret = load();

    if (secret.isNotEmpty())
        return secret;

    if (ensurePrivateFolder() == juce::File())
        return {};

    secret = readRandomHex();

    if (secret.isEmpty())
        return {};

    const juce::MemoryBlock bytes (secret.toRawUTF8(), secret.getNumBytesAsUTF8());

    // The secret is handed out only once it is stored; otherwise a session could be keyed with a
    // value that the next load cannot find.
    if (kestro::platform::replaceFileAtomically (getFile(), bytes, 0600).failed())
        return {};

    return secret;
}
} // namespace kestro::licensing
