#include "service/PresetFiles.h"

#include "shared/CompressedValueTree.h"
#include "support/PresetFixtures.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

using kestro::zintra::PresetFiles;
using namespace kestro::test;

namespace
{
juce::ValueTree withoutMetadataProperty (juce::ValueTree preset, const char* property)
{
    preset.getChildWithName ("metadata").removeProperty (property, nullptr);
    return preset;
}

juce::ValueTree withoutChild (juce::ValueTree preset, const char* type)
{
    preset.removeChild (preset.getChildWithName (type), nullptr);
    return preset;
}

juce::ValueTree inCollection (const juce::String& collection)
{
    PresetFields fields;
    fields.collection = collection;
    return makePreset (fields);
}
} // namespace

TEST (PresetFiles, ValidAndInvalidPresets)
{
    Sandbox sandbox;
    const auto folder = sandbox.root().getChildFile ("presets");

    enum class Form
    {
        xml,
        compressed,
        raw
    };

    struct Case
    {
        const char* name;
        const char* fileName;
        Form form;
        juce::ValueTree tree;
        bool valid;
    };

    juce::ValueTree otherRoot ("instrument_state");
    otherRoot.copyPropertiesAndChildrenFrom (makePreset ({}), nullptr);

    const Case cases[] = {
        { "XML preset", "a.xml", Form::xml, makePreset ({}), true },
        { "compressed preset", "b.kestro", Form::compressed, makePreset ({}), true },
        // Every file is tried as XML first, whatever its extension says.
        { "XML text in a .kestro file", "c.kestro", Form::xml, makePreset ({}), true },
        { "compressed tree in a .xml file", "d.xml", Form::compressed, makePreset ({}), true },
        { "root of another type", "e.xml", Form::xml, otherRoot, true },
        { "metadata without timbres", "f.xml", Form::xml, withoutMetadataProperty (makePreset ({}), "timbres"), false },
        { "metadata without favourite", "g.kestro", Form::compressed, withoutMetadataProperty (makePreset ({}), "favourite"), false },
        { "empty collection", "h.xml", Form::xml, inCollection (""), false },
        { "no parameter_data", "i.xml", Form::xml, withoutChild (makePreset ({}), "parameter_data"), false },
        { "no metadata", "j.kestro", Form::compressed, withoutChild (makePreset ({}), "metadata"), false },
        // A collection names the folder a pack goes into: it must not lead out of it.
        { "collection with a slash", "k.xml", Form::xml, inCollection ("a/b"), false },
        { "collection going up", "l.xml", Form::xml, inCollection (".."), false },
        { "collection of the root", "m.xml", Form::xml, inCollection ("/"), false },
        { "collection with a line break", "n.xml", Form::xml, inCollection ("a\nb"), false },
        { "collection of 256 bytes", "o.xml", Form::xml, inCollection (juce::String::repeatedString ("x", 256)), false },
        { "collection with blanks and accents", "p.xml", Form::xml, inCollection (juce::String::fromUTF8 ("Dark Pads \xc3\xa9t\xc3\xa9")), true },
        { "random bytes", "q.kestro", Form::raw, {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (c.fileName);

        if (c.form == Form::xml)
            writeXmlPreset (c.tree, file);
        else if (c.form == Form::compressed)
            writeCompressedPreset (c.tree, file);
        else
        {
            const unsigned char bytes[] = { 0x78, 0x9c, 0x01, 0x02, 0xff, 0x00, 0x10 };
            file.replaceWithData (bytes, sizeof (bytes));
        }

        const auto loaded = PresetFiles::loadPresetFile (file);
        EXPECT_EQ (loaded.isValid(), c.valid);

        if (c.valid)
        {
            EXPECT_TRUE (loaded.isEquivalentTo (c.tree)) << loaded.toXmlString();
        }
    }

    EXPECT_FALSE (PresetFiles::loadPresetFile (folder.getChildFile ("missing.xml")).isValid());
    EXPECT_FALSE (PresetFiles::loadPresetFile (folder).isValid());
}

TEST (PresetFiles, XmlEntitiesNeverReadOtherFiles)
{
    Sandbox sandbox;
    const auto folder = sandbox.root().getChildFile ("pack");
    folder.createDirectory();
    folder.getChildFile ("secret.txt").replaceWithText ("SENTINEL-7f3a");

    auto text = makePreset ({}).toXmlString().replace ("collection=\"Factory\"", "collection=\"&leak;\"");
    text = text.replace ("<patch>", "<!DOCTYPE patch [<!ENTITY leak SYSTEM \"secret.txt\">]>\n<patch>");
    ASSERT_TRUE (text.contains ("&leak;"));

    const auto file = folder.getChildFile ("hostile.xml");
    file.replaceWithText (text);

    const auto tree = PresetFiles::presetTreeFromFile (file);
    EXPECT_FALSE (tree.toXmlString().contains ("SENTINEL"));
    EXPECT_FALSE (PresetFiles::loadPresetFile (file).getChildWithName ("metadata")["collection"].toString().contains ("SENTINEL"));
}

TEST (PresetFiles, LibraryFileWrites)
{
    Sandbox sandbox;
    const auto library = sandbox.root().getChildFile ("userAppData/Kestro/Zenith/Data").getChildFile (PresetFiles::libraryFileName);
    ASSERT_FALSE (library.getParentDirectory().exists());

    // An empty library: written into folders that do not exist yet, read back as "MD_LIB".
    ASSERT_TRUE (PresetFiles::writeValueTreeFile (juce::ValueTree ("MD_LIB"), library).wasOk());
    const auto empty = PresetFiles::readValueTreeFile (library);
    EXPECT_TRUE (empty.hasType ("MD_LIB"));
    EXPECT_EQ (empty.getNumChildren(), 0);

    // A smaller tree over a larger file: nothing of the old content stays.
    juce::ValueTree large ("MD_LIB");
    for (int i = 0; i < 200; ++i)
        large.appendChild (juce::ValueTree ("Patch").setProperty ("path", "/presets/" + juce::String (i) + ".xml", nullptr), nullptr);

    ASSERT_TRUE (PresetFiles::writeValueTreeFile (large, library).wasOk());
    const auto largeSize = library.getSize();

    juce::ValueTree small ("MD_LIB");
    small.appendChild (juce::ValueTree ("Patch").setProperty ("path", "/presets/only.xml", nullptr), nullptr);
    ASSERT_TRUE (PresetFiles::writeValueTreeFile (small, library).wasOk());

    juce::MemoryBlock onDisk;
    ASSERT_TRUE (library.loadFileAsData (onDisk));
    EXPECT_LT ((juce::int64) onDisk.getSize(), largeSize);
    EXPECT_EQ (onDisk, kestro::CompressedValueTree::toCompressedData (small));
    EXPECT_TRUE (PresetFiles::readValueTreeFile (library).isEquivalentTo (small));

    // A folder in the file's place: refused, and the folder stays.
    const auto folderInPlace = sandbox.root().getChildFile ("occupied.kestro");
    folderInPlace.getChildFile ("inside").create();
    EXPECT_TRUE (PresetFiles::writeValueTreeFile (small, folderInPlace).failed());
    EXPECT_TRUE (folderInPlace.getChildFile ("inside").existsAsFile());
}
