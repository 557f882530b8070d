#pragma once

#include <juce_core/juce_core.h>

namespace kestro::platform
{
    /** The machine's folders the programs use, in place of the shell's special folders. */
    enum class FolderKind
    {
        userAppData,
        commonAppData,
        programFiles,
        documents,
        desktop,
        home,
        temp,
        runtime,
        serviceLogs,
        vst3,
        vst2,
        aax
    };

    /** The folder of a kind, or an empty File when it is unknown or can't be used.
        With KESTRO_SANDBOX set, every kind maps to <sandbox>/<kind name>, created on demand.
        Callers must check for an empty File before adding children. */
    juce::File folder (FolderKind kind);

    /** Every scan root of a plug-in kind ("~/" expanded); the first is where installs go. */
    juce::Array<juce::File> pluginRoots (FolderKind kind);

    /** The per-user private temporary folder (0700, owned by us, never the shared /tmp). */
    juce::File privateTemp();

    /** Whether a name is one plain file name: not empty, ".", "..", no separators, NUL or
        control characters, at most 255 bytes. */
    bool isPlainName (const juce::String& name);

    /** A child of folder named by outside input; an empty File when the name isn't plain. */
    juce::File childNamed (const juce::File& folder, const juce::String& name);

    /** A file below folder ("Kestro/Alpha/unins000.exe"); an empty File when the folder is empty
        (juce::File would start such a path at the filesystem root), the path is absolute or it
        leads out of the folder. */
    juce::File childPath (const juce::File& folder, const juce::String& relativePath);

    /** Creates a folder and its missing parents with exactly this mode (the umask is not
        applied); folders that exist are left as they are. */
    juce::Result createFolderTree (const juce::File& folder, int mode);

    /** The sandbox name of a kind ("userAppData", ...). */
    juce::String kindName (FolderKind kind);

    struct Folders
    {
        static bool isSandboxed();

        /** The sandbox folder, or an empty File when not sandboxed. */
        static juce::File sandboxRoot();

        /** The owner's uid of the sandbox folder, or -1. */
        static int sandboxOwner();

        /** Checks KESTRO_SANDBOX when set: absolute, an existing folder, not a link, not writable by
            group or others. Programs call this first and exit 1 with the message when it fails. */
        static juce::Result checkSandbox();
    };
} // namespace kestro::platform
