// Runs one action as uid:gid 65534 and prints one JSON line, so tests can check what an
// unprivileged local user can and cannot do. Usage: kestro-test-peer <action> [args...]
#include "platform/Identity.h"

#include <functional>
#include <map>

namespace
{
    using Action = std::function<juce::Result (const juce::StringArray&, juce::DynamicObject&)>;

    juce::Result readFile (const juce::StringArray& args, juce::DynamicObject& out)
    {
        juce::FileInputStream in { juce::File (args[0]) };
        if (! in.openedOk())
            return juce::Result::fail ("cannot open for reading: " + in.getStatus().getErrorMessage());
        out.setProperty ("data", in.readEntireStreamAsString());
        return juce::Result::ok();
    }

    juce::Result writeFile (const juce::StringArray& args, juce::DynamicObject&)
    {
        juce::FileOutputStream stream { juce::File (args[0]) };
        if (! stream.openedOk())
            return juce::Result::fail ("cannot open for writing: " + stream.getStatus().getErrorMessage());
        stream.writeText (args[1], false, false, nullptr);
        stream.flush();
        return stream.getStatus();
    }

    juce::Result deleteFile (const juce::StringArray& args, juce::DynamicObject&)
    {
        const juce::File f (args[0]);
        if (! f.exists())
            return juce::Result::fail ("does not exist");
        return f.deleteFile() ? juce::Result::ok() : juce::Result::fail ("cannot delete");
    }

    juce::Result listFolder (const juce::StringArray& args, juce::DynamicObject& out)
    {
        const juce::File folder (args[0]);
        if (! folder.isDirectory())
            return juce::Result::fail ("not a folder");
        if (! folder.hasReadAccess())
            return juce::Result::fail ("cannot list: permission denied");

        juce::Array<juce::var> names;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());

        out.setProperty ("names", names);
        return juce::Result::ok();
    }
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const std::map<juce::String, std::pair<int, Action>> actions {
        { "read", { 1, readFile } },
        { "write", { 2, writeFile } },
        { "delete", { 1, deleteFile } },
        { "list", { 1, listFolder } },
    };

    auto out = std::make_unique<juce::DynamicObject>();
    const auto it = args.isEmpty() ? actions.end() : actions.find (args[0]);

    if (it == actions.end() || args.size() - 1 < it->second.first)
    {
        std::fprintf (stderr, "usage: kestro-test-peer read|write|delete|list <path> [text]\n");
        return 2;
    }

    if (auto dropped = kestro::platform::Identity::dropPrivilegesTo (65534, 65534); dropped.failed())
    {
        std::fprintf (stderr, "%s\n", dropped.getErrorMessage().toRawUTF8());
        return 2;
    }

    args.remove (0);
    const auto result = it->second.second (args, *out);
    out->setProperty ("ok", result.wasOk());
    if (result.failed())
        out->setProperty ("error", result.getErrorMessage());
    out->setProperty ("uid", kestro::platform::Identity::effectiveUserId());

    std::printf ("%s\n", juce::JSON::toString (juce::var (out.release()), true).toRawUTF8());
    return result.wasOk() ? 0 : 1;
}
