// A stand-in for the products' installers, uninstallers and pack installers. Its behaviour
// is read from a trailer in its own file; each run appends one JSON line describing how it
// was started to <sandbox>/installer-log.jsonl. It only ever runs inside a sandbox, and writes
// nothing once its sandbox is gone (exit 4).
//
//   fake-installer --make <out> '<behaviour JSON>' [--no-exec]

#include "support/FakeInstallerTrailer.h"

#include "platform/FileAppend.h"
#include "platform/Folders.h"
#include "platform/Identity.h"

#include <csignal>
#include <cstdio>
#include <thread>

namespace
{
using kestro::test::FakeInstallerTrailer;
namespace kp = kestro::platform;

juce::MemoryBlock ownFile()
{
    juce::MemoryBlock data;
    juce::File ("/proc/self/exe").loadFileAsData (data);
    return data;
}

bool writeBytes (const juce::File& target, const juce::MemoryBlock& bytes, bool executable)
{
    if (target == juce::File() || ! target.getParentDirectory().createDirectory())
        return false;

    if (! target.replaceWithData (bytes.getData(), bytes.getSize()))
        return false;

    return ! executable || target.setExecutePermission (true);
}

bool writeProgram (const juce::File& target, const juce::var& behaviour, bool executable)
{
    return writeBytes (target, FakeInstallerTrailer::withBehaviour (ownFile(), behaviour), executable);
}

/** A file below a sandbox folder of a kind, or an empty File once the sandbox is gone (it can be
    removed while an installer sleeps): never a path from the filesystem root. */
juce::File inFolder (kp::FolderKind kind, const juce::String& relativePath)
{
    return kp::childPath (kp::folder (kind), relativePath);
}

juce::String statField (int index)
{
    const auto stat = juce::File ("/proc/self/stat").loadFileAsString();
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});
    return fields[index - 3];
}

juce::Array<juce::var> openDescriptors()
{
    juce::Array<int> numbers;

    for (auto& entry : juce::File ("/proc/self/fd").findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
    {
        // The listing's own descriptor is closed by now: its link no longer reads.
        const auto target = entry.getLinkedTarget();

        if (target != entry && ! target.getFullPathName().endsWith ("/fd"))
            numbers.add (entry.getFileName().getIntValue());
    }

    numbers.sort();
    juce::Array<juce::var> result;

    for (auto n : numbers)
        result.add (n);

    return result;
}

void logRun (const juce::File& sandbox, const juce::var& behaviour, const juce::StringArray& argv, const juce::String& note)
{
    auto* line = new juce::DynamicObject();
    line->setProperty ("role", behaviour["role"].toString().isEmpty() ? juce::String ("plain") : behaviour["role"].toString());
    juce::Array<juce::var> args;

    for (auto& a : argv)
        args.add (a);

    line->setProperty ("argv", args);
    line->setProperty ("exe", juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName());
    line->setProperty ("uid", kp::Identity::effectiveUserId());
    line->setProperty ("euid", kp::Identity::effectiveUserId());
    line->setProperty ("cwd", juce::File::getCurrentWorkingDirectory().getFullPathName());
    line->setProperty ("pid", juce::File ("/proc/self").getLinkedTarget().getFileName().getIntValue());
    line->setProperty ("ppid", statField (4).getIntValue());
    line->setProperty ("fds", openDescriptors());
    line->setProperty ("tMs", juce::Time::currentTimeMillis());

    if (note.isNotEmpty())
        line->setProperty ("note", note);

    const auto text = juce::JSON::toString (juce::var (line), true) + "\n";
    kp::FileAppend::append (sandbox.getChildFile ("installer-log.jsonl"), text.toRawUTF8(), text.getNumBytesAsUTF8(), 0644);
}

/** The value of a "/NAME=value" switch, or empty. */
juce::String switchValue (const juce::StringArray& argv, const juce::String& name)
{
    for (auto& a : argv)
        if (a.startsWithIgnoreCase (name + "="))
            return a.fromFirstOccurrenceOf ("=", false, false);

    return {};
}

/** Every write of a run; the installer fails when one of them did, as a real one does. */
bool allWritten = true;

void writeText (const juce::File& file, const juce::String& text)
{
    allWritten = writeBytes (file, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()), false) && allWritten;
}

/** The module description a host reads instead of loading the binary: every key the format
    requires and one instrument class, so a scan lists the plug-in with its name, maker and version
    (the binary is no library; a host that loads it anyway gets nothing and keeps the description). */
juce::String moduleInfo (const juce::String& plugin, const juce::String& version, const juce::String& vendor)
{
    auto object = [] (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        juce::DynamicObject::Ptr o (new juce::DynamicObject());

        for (const auto& [name, value] : properties)
            o->setProperty (name, value);

        return juce::var (o.get());
    };

    // A class id of its own per plug-in name, as a maker gives each product.
    const auto id = juce::String::toHexString (plugin.hashCode64()).paddedLeft ('0', 16)
                    + juce::String::toHexString (("class " + plugin).hashCode64()).paddedLeft ('0', 16);

    const auto audioClass = object ({ { "CID", id.toUpperCase() },
                                      { "Category", "Audio Module Class" },
                                      { "Name", plugin },
                                      { "Vendor", vendor },
                                      { "Version", version },
                                      { "SDKVersion", "VST 3.7.12" },
                                      { "Sub Categories", juce::Array<juce::var> { "Instrument", "Synth" } },
                                      { "Class Flags", 0 },
                                      { "Cardinality", 2147483647 },
                                      { "Snapshots", juce::Array<juce::var>() } });

    const auto flags = object ({ { "Unicode", true }, { "Classes Discardable", false }, { "Component Non Discardable", false } });

    return juce::JSON::toString (object ({ { "Name", plugin },
                                           { "Version", version },
                                           { "Factory Info", object ({ { "Vendor", vendor }, { "URL", "" }, { "E-Mail", "" }, { "Flags", flags } }) },
                                           { "Classes", juce::Array<juce::var> { audioClass } } }));
}

void installInstrument (const juce::File& sandbox, const juce::var& behaviour, const juce::StringArray& argv)
{
    const auto plugin = behaviour.getProperty ("pluginName", "FakeSynth").toString();
    const auto vendor = behaviour.getProperty ("vendor", "Kestro").toString();
    // An installer that brings its plug-in up to "updateVersion" where it finds it installed
    // already, and puts "version" in place elsewhere.
    const auto installedAlready = inFolder (kp::FolderKind::programFiles, "Kestro/" + plugin).isDirectory();
    const auto version = behaviour.getProperty (installedAlready && behaviour.hasProperty ("updateVersion") ? "updateVersion" : "version", "1.0.0").toString();
    const auto componentsText = switchValue (argv, "/COMPONENTS");
    const auto components = componentsText.isEmpty() ? juce::StringArray { "app", "vst3_64", "vst2", "aax_64" }
                                                     : juce::StringArray::fromTokens (componentsText, ",", {});
    const auto inProgramFolder = [&plugin] (const juce::String& name)
    { return inFolder (kp::FolderKind::programFiles, "Kestro/" + plugin + "/" + name); };

    if (components.contains ("vst3_64"))
    {
        const auto bundle = plugin + ".vst3/Contents/";
        writeText (inFolder (kp::FolderKind::vst3, bundle + "x86_64-linux/" + plugin + ".so"), "fake plug-in binary");
        writeText (inFolder (kp::FolderKind::vst3, bundle + "Resources/moduleinfo.json"), moduleInfo (plugin, version, vendor));
    }

    if (components.contains ("vst2"))
        writeText (inFolder (kp::FolderKind::vst2, plugin + ".so"), "fake plug-in binary");

    if (components.contains ("app"))
    {
        writeText (inProgramFolder (plugin), "fake application");
        allWritten = inProgramFolder (plugin).setExecutePermission (true) && allWritten;
    }

    if (const auto documents = switchValue (argv, "/UserDocuments"); documents.isNotEmpty())
        juce::File (documents).getChildFile ("Kestro/" + plugin + "/User Patches").createDirectory();

    juce::DynamicObject::Ptr uninstaller (new juce::DynamicObject());
    uninstaller->setProperty ("role", "uninstaller");
    uninstaller->setProperty ("pluginName", plugin);
    uninstaller->setProperty ("requireSwitches", juce::Array<juce::var>());
    allWritten = writeProgram (inProgramFolder ("unins000.exe"), juce::var (uninstaller.get()), true) && allWritten;
}

void uninstallInstrument (const juce::var& behaviour)
{
    const auto plugin = behaviour.getProperty ("pluginName", "FakeSynth").toString();

    for (const auto& installed : { inFolder (kp::FolderKind::programFiles, "Kestro/" + plugin),
                                   inFolder (kp::FolderKind::vst3, plugin + ".vst3"),
                                   inFolder (kp::FolderKind::vst2, plugin + ".so") })
        if (installed != juce::File())
            installed.deleteRecursively();
}

void installExpansion (const juce::var& behaviour)
{
    const auto plugin = behaviour.getProperty ("pluginName", "FakeSynth").toString();
    const auto locationText = behaviour["location"].toString();
    const auto location = juce::File::isAbsolutePath (locationText) ? juce::File (locationText)
                                                                    : inFolder (kp::FolderKind::commonAppData, "Kestro/" + plugin + "/Content");
    const auto content = behaviour.getProperty ("contentFile", "Expansion.zlq2").toString();

    writeText (kp::childPath (location, content), "fake expansion content");

    const auto receipt = behaviour.getProperty ("receipt", "one").toString();
    auto receiptFile = []
    { return inFolder (kp::FolderKind::commonAppData, "Kestro/Kestro Installer/receipts/" + juce::Uuid().toString().removeCharacters ("-") + ".json"); };
    const auto body = "{\r\n  \"installed_location\": " + juce::JSON::toString (location.getFullPathName()) + "\r\n}\r\n";

    if (receipt == "one" || receipt == "two")
        writeText (receiptFile(), body);

    if (receipt == "two")
        writeText (receiptFile(), body);

    if (receipt == "blank")
        writeText (receiptFile(), "{\r\n  \"installed_location\": \"\"\r\n}\r\n");

    if (receipt == "array")
        writeText (receiptFile(), "[\r\n  " + juce::JSON::toString (location.getFullPathName()) + "\r\n]\r\n");
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;

    for (int i = 0; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.size() >= 4 && args[1] == "--make")
        return writeProgram (juce::File (args[2]), juce::JSON::parse (args[3]), ! args.contains ("--no-exec")) ? 0 : 1;

    const auto sandbox = kp::Folders::sandboxRoot();

    if (sandbox == juce::File())
        return 3;
    const auto behaviour = FakeInstallerTrailer::behaviourOf (ownFile());

    if (behaviour.getProperty ("ignoreTerm", false))
        std::signal (SIGTERM, SIG_IGN);

    juce::StringArray required { "/VERYSILENT" };

    if (auto* list = behaviour["requireSwitches"].getArray())
    {
        required.clear();

        for (auto& s : *list)
            required.add (s.toString());
    }

    for (auto& s : required)
    {
        if (! args.contains (s, true))
        {
            logRun (sandbox, behaviour, args, "missing switch " + s);
            return 2;
        }
    }

    logRun (sandbox, behaviour, args, {});

    // Logged first, so a test can see a run that is then stopped while it sleeps.
    const int sleepMs = behaviour.getProperty ("sleepMs", 0);

    if (sleepMs > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (sleepMs));

    // Or held until the test lets it go, for a test that must see it running however slow
    // the machine is.
    if (const auto release = behaviour["holdUntil"].toString(); release.isNotEmpty())
        while (! juce::File (release).exists() && sandbox.isDirectory())
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

    const auto crash = behaviour["crash"].toString();

    if (crash == "segv")
    {
        // A sanitizer's own handler would turn the crash into an exit with its code; the
        // default action ends the process by the signal in every build.
        std::signal (SIGSEGV, SIG_DFL);
        std::raise (SIGSEGV);
    }

    if (crash == "abort")
        std::abort();

    const auto role = behaviour["role"].toString();

    if (role == "instrument")
        installInstrument (sandbox, behaviour, args);
    else if (role == "uninstaller")
        uninstallInstrument (behaviour);
    else if (role == "expansion")
        installExpansion (behaviour);

    if (! allWritten)
        return 4;

    return (int) behaviour.getProperty ("exitCode", 0);
}
