/*
 * Makes variant VST3 bundles by copying one built fixture bundle, renaming its binary, then
 * swapping that binary or editing or deleting its module info. The file also counts scan workers
 * by reading /proc, matching on a command-line marker and on the parent process. The fixture files
 * come from the test build, so available() should be asked before make() is relied on.
 */
#include "Vst3Fixtures.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace kestro::test
{
namespace
{
    juce::File fixturesFolder() { return juce::File (KESTRO_BIN_DIR).getChildFile ("vst3-fixtures"); }

    juce::String readProcFile (const juce::String& path)
    {
        // /proc files report no size, so read them as a stream to the end.
        std::ifstream in (path.toStdString(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        auto s = text.str();
        // Arguments in cmdline are separated by NUL, where a string would end; as spaces they form
        // one searchable text.
        std::replace (s.begin(), s.end(), '\0', ' ');
        return juce::String::fromUTF8 (s.data(), (int) s.size());
    }

    /** Field 4 of /proc/<pid>/stat, after the parenthesised command name. */
    juce::String parentOf (const juce::String& stat)
    {
        // The command name may itself hold spaces or brackets, so the split starts after the last
        // bracket: `12 (a b) S 7 ...` leaves `S 7 ...`, whose token 1 is the parent, 7.
        return juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "")[1];
    }

    void rewriteModuleInfo (const juce::File& json, const juce::String& name, const juce::String& vendor, bool addSecondClass)
    {
        // The module info is JSON5; drop its trailing commas so the JSON parser takes it.
        const std::regex trailingComma (R"(,(\s*[}\]]))");
        // Removes a comma followed only by white space and a closing bracket: `[1, 2, ]` becomes
        // `[1, 2 ]`.
        const auto relaxed = std::regex_replace (json.loadFileAsString().toStdString(), trailingComma, "$1");
        auto info = juce::JSON::parse (juce::String (relaxed));

        // Text that does not parse to an object leaves the file as it was copied.
        if (! info.isObject())
            return;

        info.getDynamicObject()->setProperty ("Name", name);

        // The pointer leads to the object that `info` itself holds, so the changes show up when
        // `info` is written out below.
        if (auto* factory = info["Factory Info"].getDynamicObject())
            factory->setProperty ("Vendor", vendor);

        if (auto* classes = info["Classes"].getArray())
        {
            juce::var extra;

            for (auto& c : *classes)
            {
                if (auto* o = c.getDynamicObject())
                {
                    o->setProperty ("Name", name);
                    o->setProperty ("Vendor", vendor);

                    // Only the first audio class is duplicated: once `extra` is set, later matches
                    // are passed over, as are classes of other categories.
                    if (addSecondClass && extra.isVoid() && c["Category"].toString() == "Audio Module Class")
                    {
                        auto copy = o->clone();
                        const auto cid = c["CID"].toString();
                        // A class ID has to be unique within the bundle, so the last digit is
                        // changed: one ending in 0 now ends in 1, and any other ending becomes 0.
                        copy->setProperty ("CID", cid.dropLastCharacters (1) + (cid.getLastCharacter() == '0' ? "1" : "0"));
                        copy->setProperty ("Name", name);
                        extra = juce::var (copy.release());
                    }
                }
            }

            // Added after the loop, since growing the array inside it could invalidate the
            // iterators in use.
            if (! extra.isVoid())
                classes->add (extra);
        }

        json.replaceWithText (juce::JSON::toString (info));
    }
} // namespace

juce::File Vst3Fixtures::fixtureBundle() { return fixturesFolder().getChildFile ("FixtureSynth.vst3"); }

juce::File Vst3Fixtures::tinyBinary (const juce::String& mode) { return fixturesFolder().getChildFile ("tiny_" + mode + ".so"); }

bool Vst3Fixtures::available()
{
    return fixtureBundle().getChildFile ("Contents/x86_64-linux/FixtureSynth.so").existsAsFile()
           && fixtureBundle().getChildFile ("Contents/Resources/moduleinfo.json").existsAsFile()
           && tinyBinary ("null").existsAsFile() && tinyBinary ("crash").existsAsFile() && tinyBinary ("hang").existsAsFile()
           && tinyBinary ("exit").existsAsFile();
}

juce::File Vst3Fixtures::make (const juce::File& root, const juce::String& name, Variant variant, const juce::String& displayName)
{
    const auto shown = displayName.isEmpty() ? name : displayName;
    const auto bundle = root.getChildFile (name + ".vst3");
    // Clears a bundle left by an earlier call with the same name, so none of its files mix with
    // the new copy.
    bundle.deleteRecursively();
    fixtureBundle().copyDirectoryTo (bundle);

    const auto binaries = bundle.getChildFile ("Contents/x86_64-linux");
    const auto binary = binaries.getChildFile (name + ".so");
    const auto json = bundle.getChildFile ("Contents/Resources/moduleinfo.json");
    // A Linux VST3 bundle is expected to hold a binary of the bundle's own name. Renaming comes
    // before the switch, because useTiny replaces the file under the new name.
    binaries.getChildFile ("FixtureSynth.so").moveFileTo (binary);

    const auto useTiny = [&] (const juce::String& mode)
    {
        binary.deleteFile();
        tinyBinary (mode).copyFileTo (binary);
    };

    // Each variant pairs a binary with module info that is rewritten or deleted. crash and
    // crashAtInstance share the same binary and differ only in the module info, which describes
    // the plug-in without loading it.
    switch (variant)
    {
        case Variant::good:
            rewriteModuleInfo (json, shown, "Kestro", false);
            break;
        case Variant::otherMaker:
            rewriteModuleInfo (json, shown, otherVendor, false);
            break;
        case Variant::shell:
            rewriteModuleInfo (json, shown, "Kestro", true);
            break;
        case Variant::noJson:
            json.deleteFile();
            break;
        case Variant::lite:
            useTiny ("null");
            rewriteModuleInfo (json, shown, "Kestro", false);
            break;
        case Variant::empty:
            useTiny ("null");
            json.deleteFile();
            break;
        case Variant::crash:
            useTiny ("crash");
            json.deleteFile();
            break;
        case Variant::crashAtInstance:
            useTiny ("crash");
            rewriteModuleInfo (json, shown, "Kestro", false);
            break;
        case Variant::hang:
            useTiny ("hang");
            json.deleteFile();
            break;
        case Variant::exitsAfterLoad:
            useTiny ("exit");
            json.deleteFile();
            break;
    }

    return bundle;
}

int Vst3Fixtures::countScanWorkers()
{
    // /proc/self/stat begins with the pid of the process that reads it.
    const auto ownPid = readProcFile ("/proc/self/stat").upToFirstOccurrenceOf (" ", false, false).trim();
    int count = 0;

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
    {
        const auto pid = entry.getFileName();

        if (! pid.containsOnly ("0123456789"))
            continue;

        // A process that ended since the folder was listed reads as empty text, so it is skipped
        // here too.
        if (! readProcFile ("/proc/" + pid + "/cmdline").contains ("--kestroinstaller:"))
            continue;

        // Only direct children count, which leaves out workers of other test processes running
        // side by side.
        if (parentOf (readProcFile ("/proc/" + pid + "/stat")) == ownPid)
            ++count;
    }

    return count;
}
} // namespace kestro::test
