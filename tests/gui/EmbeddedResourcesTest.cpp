/*
 * Checks the files compiled into the program through BinaryData: their names, order, lookup and
 * contents. expectedRows is the reference. The first test compares it index by index with
 * BinaryData's two parallel lists, and the icon test takes its SVG rows from it. The other tests
 * fetch chosen resources with resource() and decode them with JUCE, libwebp or plain byte reads.
 * Adding, removing or moving a resource means changing the table, and for an added or removed icon
 * the expected count as well.
 */
#include <BinaryData.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>
#include <webp/decode.h>

namespace
{
// Pairs the identifier used for lookup with the name of the source file. In these rows the
// identifier drops hyphens and turns the dot into an underscore, so "close-no-circle.svg" becomes
// closenocircle_svg.
struct ResourceRow
{
    const char* resourceName;
    const char* fileName;
};

// The binding inventory: names and order.
const ResourceRow expectedRows[] = {
        { "account_svg", "account.svg" },
        { "add_svg", "add.svg" },
        { "alpha_svg", "alpha.svg" },
        { "bin_svg", "bin.svg" },
        { "block_svg", "block.svg" },
        { "browse_svg", "browse.svg" },
        { "clock_svg", "clock.svg" },
        { "closenocircle_svg", "close-no-circle.svg" },
        { "close_svg", "close.svg" },
        { "downarrow_svg", "down-arrow.svg" },
        { "downfilled_svg", "down-filled.svg" },
        { "expand_svg", "expand.svg" },
        { "faders_svg", "faders.svg" },
        { "filter_svg", "filter.svg" },
        { "flip_svg", "flip.svg" },
        { "folder_svg", "folder.svg" },
        { "fx_svg", "fx.svg" },
        { "hamburger_svg", "hamburger.svg" },
        { "heartfilled_svg", "heart-filled.svg" },
        { "heartoutline_svg", "heart-outline.svg" },
        { "keynotes_svg", "key-notes.svg" },
        { "keyboardsquare_svg", "keyboard-square.svg" },
        { "keyboard_svg", "keyboard.svg" },
        { "knobgroup_svg", "knob-group.svg" },
        { "knob_svg", "knob.svg" },
        { "list_svg", "list.svg" },
        { "menudots_svg", "menu-dots.svg" },
        { "plus_svg", "plus.svg" },
        { "redo_svg", "redo.svg" },
        { "refreshanticlockwise_svg", "refresh-anticlockwise.svg" },
        { "refreshclockwise_svg", "refresh-clockwise.svg" },
        { "refresh_svg", "refresh.svg" },
        { "remove_svg", "remove.svg" },
        { "reposition_svg", "reposition.svg" },
        { "retract_svg", "retract.svg" },
        { "save_svg", "save.svg" },
        { "search_svg", "search.svg" },
        { "sequencer_svg", "sequencer.svg" },
        { "settings_svg", "settings.svg" },
        { "sort_svg", "sort.svg" },
        { "tempo_svg", "tempo.svg" },
        { "tiles_svg", "tiles.svg" },
        { "tuneoffwide_svg", "tune-off-wide.svg" },
        { "tuneoff_svg", "tune-off.svg" },
        { "tuneon_svg", "tune-on.svg" },
        { "undo_svg", "undo.svg" },
        { "uparrow_svg", "up-arrow.svg" },
        { "upfilled_svg", "up-filled.svg" },
        { "wave_svg", "wave.svg" },
        { "KTgrey_png", "KT-grey.png" },
        { "Kestro_Logo_WHITE_png", "Kestro_Logo_WHITE.png" },
        { "Kestro_Logo_WHITE_C_png", "Kestro_Logo_WHITE_C.png" },
        { "Account_svg", "Account.svg" },
        { "Alpha_svg", "Alpha.svg" },
        { "Bento_svg", "Bento.svg" },
        { "Bin_svg", "Bin.svg" },
        { "Cheeseburger_svg", "Cheeseburger.svg" },
        { "Close_svg", "Close.svg" },
        { "CloseLight_svg", "CloseLight.svg" },
        { "Edit_svg", "Edit.svg" },
        { "Edit2_svg", "Edit2.svg" },
        { "ExternalLink_svg", "ExternalLink.svg" },
        { "FilledHeart_svg", "FilledHeart.svg" },
        { "Folder_svg", "Folder.svg" },
        { "Hamburger_svg", "Hamburger.svg" },
        { "Heart_svg", "Heart.svg" },
        { "Kebab_svg", "Kebab.svg" },
        { "Library_svg", "Library.svg" },
        { "Meatball_svg", "Meatball.svg" },
        { "Metronome_svg", "Metronome.svg" },
        { "MinusButton_svg", "MinusButton.svg" },
        { "OnOff_svg", "OnOff.svg" },
        { "PatchDown_svg", "PatchDown.svg" },
        { "PatchUp_svg", "PatchUp.svg" },
        { "PlusButton_svg", "PlusButton.svg" },
        { "Redo_svg", "Redo.svg" },
        { "Refresh_svg", "Refresh.svg" },
        { "Save_svg", "Save.svg" },
        { "Search_svg", "Search.svg" },
        { "Settings_svg", "Settings.svg" },
        { "Sort_svg", "Sort.svg" },
        { "TuneOff_svg", "TuneOff.svg" },
        { "TuneOn_svg", "TuneOn.svg" },
        { "Undo_svg", "Undo.svg" },
        { "Veggieburger_svg", "Veggieburger.svg" },
        { "path1_svg", "path1.svg" },
        { "fallbackproductimage_webp", "fallback-productimage.webp" },
        { "icon_ico", "icon.ico" },
        { "icon_png", "icon.png" },
        { "notification_svg", "notification.svg" },
        { "eula_txt", "eula.txt" },
};

// Returns a copy of the bytes. An unknown name gives an empty block instead of a null pointer, so
// callers notice it through their size or content checks.
juce::MemoryBlock resource (const char* name)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (name, size);
    return data != nullptr ? juce::MemoryBlock (data, (size_t) size) : juce::MemoryBlock();
}

// Reads the bytes as UTF-8, which suits the SVG sources it is used for.
juce::String text (const char* name) { return resource (name).toString(); }

TEST (EmbeddedResources, everyResourceIsListedInOrderAndFoundByNameWithAZeroAfterIt)
{
    // Fatal because the loop indexes expectedRows by BinaryData's count; a longer list would read
    // past the end of the table.
    ASSERT_EQ (BinaryData::namedResourceListSize, (int) std::size (expectedRows));

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const auto& row = expectedRows[i];
        SCOPED_TRACE (row.fileName);
        EXPECT_STREQ (BinaryData::namedResourceList[i], row.resourceName);
        EXPECT_STREQ (BinaryData::originalFilenames[i], row.fileName);

        // Starts at -1 so that a lookup which never writes the size fails the check below.
        int size = -1;
        const auto* data = BinaryData::getNamedResource (row.resourceName, size);
        ASSERT_NE (data, nullptr);
        EXPECT_GT (size, 0);
        // Reads one byte beyond the reported size: the terminating zero is stored but not counted,
        // so text resources can also be used as C strings.
        EXPECT_EQ (data[size], 0);
    }
}

TEST (EmbeddedResources, namesThatAreNotResourceNamesFindNothing)
{
    // Wrong case, file names in place of identifiers, an empty name and a null pointer. The list
    // type is spelled out because string literals and nullptr do not deduce to one common type.
    for (const char* name : std::initializer_list<const char*> { "CLOSE_SVG", "close_SVG", "close.svg", "Close.svg", "", nullptr })
    {
        SCOPED_TRACE (name != nullptr ? name : "(null)");
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr);
        // A failed lookup must still write the size: 0 has to replace the -1 set above.
        EXPECT_EQ (size, 0);
    }

    // Names differing only in case are distinct files.
    EXPECT_NE (resource ("close_svg"), resource ("Close_svg"));
    EXPECT_NE (resource ("refresh_svg"), resource ("Refresh_svg"));
}

TEST (EmbeddedResources, iconsParseAndCarryTheirStatedColourAndSize)
{
    const juce::Colour accent (0xffffb047);
    // Holds the exceptions: an icon missing from this map is expected to be black.
    const std::map<juce::String, juce::Colour> colourOf {
        { "list_svg", juce::Colours::white },  { "refresh_svg", juce::Colours::white },
        { "tiles_svg", juce::Colours::white }, { "keynotes_svg", juce::Colours::white },
        { "notification_svg", accent },
    };
    // Sizes are checked for these icons alone; the others need to parse, have non-empty bounds and
    // carry their colour.
    const std::map<juce::String, juce::Point<int>> sizeOf {
        { "account_svg", { 50, 50 } }, { "list_svg", { 28, 28 } },    { "plus_svg", { 30, 30 } },
        { "refresh_svg", { 37, 30 } }, { "settings_svg", { 48, 50 } }, { "tiles_svg", { 28, 28 } },
        { "Close_svg", { 34, 34 } },   { "Edit_svg", { 38, 38 } },     { "Folder_svg", { 24, 20 } },
        { "ExternalLink_svg", { 34, 34 } }, { "notification_svg", { 50, 50 } },
    };

    // Counts the rows that pass the suffix filter, so that the total can be checked after the
    // loop.
    int icons = 0;
    for (const auto& row : expectedRows)
    {
        if (! juce::String (row.fileName).endsWith (".svg"))
            continue;

        SCOPED_TRACE (row.fileName);
        ++icons;
        const auto xml = juce::parseXML (text (row.resourceName));
        // Fatal, since the document is dereferenced on the next line.
        ASSERT_NE (xml, nullptr);
        auto drawable = juce::Drawable::createFromSVG (*xml);
        ASSERT_NE (drawable, nullptr);
        EXPECT_FALSE (drawable->getDrawableBounds().isEmpty());

        const auto it = colourOf.find (row.resourceName);
        const auto stated = it != colourOf.end() ? it->second : juce::Colours::black;
        // Black icons hold no other colour the program might recolour.
        for (auto other : { juce::Colours::white, accent })
            if (other != stated)
                EXPECT_FALSE (drawable->replaceColour (other, juce::Colours::red));
        // replaceColour() reports whether it changed anything, so true means the stated colour is
        // really present. It also alters the drawable, which is why it runs after the checks for
        // absent colours. Black is not among those, so a white or accent icon may contain black as
        // well.
        EXPECT_TRUE (drawable->replaceColour (stated, juce::Colours::red));

        if (const auto size = sizeOf.find (row.resourceName); size != sizeOf.end())
        {
            // Read from the root element's attributes and not from the drawn bounds, which may be
            // smaller than the canvas. A missing attribute reads as 0 and fails.
            EXPECT_EQ (xml->getIntAttribute ("width"), size->second.x);
            EXPECT_EQ (xml->getIntAttribute ("height"), size->second.y);
        }
    }
    // Guards against a filter that silently skips icons and leaves the checks above unrun. The
    // table's remaining seven rows are four PNG files, the WebP, the ICO and the licence text.
    EXPECT_EQ (icons, 84);
}

TEST (EmbeddedResources, rasterImagesHaveTheirStatedSizes)
{
    const struct
    {
        const char* name;
        int width, height;
    } pngs[] = { { "KTgrey_png", 270, 102 }, { "Kestro_Logo_WHITE_png", 300, 79 }, { "Kestro_Logo_WHITE_C_png", 300, 77 }, { "icon_png", 512, 512 } };

    for (const auto& png : pngs)
    {
        SCOPED_TRACE (png.name);
        const auto bytes = resource (png.name);
        const auto image = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
        // Fatal, because the size and alpha checks mean nothing for an image that did not decode.
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), png.width);
        EXPECT_EQ (image.getHeight(), png.height);
        EXPECT_TRUE (image.hasAlphaChannel());
    }

    // ICO: reserved 0, type 1, one entry of 32 x 32.
    const auto ico = resource ("icon_ico");
    // 22 bytes are the 6 byte header plus one 16 byte directory entry, so the reads below stay
    // inside the block.
    ASSERT_GE (ico.getSize(), (size_t) 22);
    const auto* i = static_cast<const uint8_t*> (ico.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianShort (i + 0), 0);
    EXPECT_EQ (juce::ByteOrder::littleEndianShort (i + 2), 1);
    EXPECT_EQ (juce::ByteOrder::littleEndianShort (i + 4), 1);
    // Width and height take one byte each in a directory entry; the format writes 256 as 0.
    EXPECT_EQ (i[6], 32);
    EXPECT_EQ (i[7], 32);

    // WebP in the extended container, with alpha, decoding to 800 x 800.
    const auto webp = resource ("fallbackproductimage_webp");
    // 30 bytes are the 12 byte RIFF header, an 8 byte chunk header and the 10 byte VP8X payload.
    ASSERT_GE (webp.getSize(), (size_t) 30);
    const auto* w = static_cast<const char*> (webp.getData());
    // The four-letter tags have no terminating zero, so each is compared as a string of explicit
    // length.
    EXPECT_EQ (std::string (w, 4), "RIFF");
    EXPECT_EQ (std::string (w + 8, 4), "WEBP");
    EXPECT_EQ (std::string (w + 12, 4), "VP8X");
    int width = 0, height = 0;
    // libwebp allocates the pixel buffer and returns null on failure. The caller must release it
    // with WebPFree(), so the checks after the null test are non-fatal and cannot return early
    // past that call.
    uint8_t* pixels = WebPDecodeRGBA (static_cast<const uint8_t*> (webp.getData()), webp.getSize(), &width, &height);
    ASSERT_NE (pixels, nullptr);
    EXPECT_EQ (width, 800);
    EXPECT_EQ (height, 800);
    // Pixels are stored as R, G, B, A, so byte 3 is the alpha of the first pixel, at the top left.
    EXPECT_EQ (pixels[3], 0) << "the corners are transparent";
    WebPFree (pixels);
}

TEST (EmbeddedResources, licenceTextIsUtf8WithCrLfAndItsParts)
{
    const auto bytes = resource ("eula_txt");
    const auto* p = static_cast<const char*> (bytes.getData());
    // Checked before the text is decoded further down, since fromUTF8() expects valid input.
    ASSERT_TRUE (juce::CharPointer_UTF8::isValidString (p, (int) bytes.getSize()));

    // The test for i > 0 comes first, so a line feed at byte 0 fails without reading in front of
    // the buffer.
    for (size_t i = 0; i < bytes.getSize(); ++i)
        if (p[i] == '\n')
            ASSERT_TRUE (i > 0 && p[i - 1] == '\r') << "lone LF at byte " << i;

    const auto licence = juce::String::fromUTF8 (p, (int) bytes.getSize());
    // A character outside ASCII takes at least two bytes in UTF-8, so the two counts differ only
    // if there is one. Pure ASCII text would make them equal.
    EXPECT_NE (licence.length(), (int) bytes.getSize()) << "holds a non-ASCII character";

    juce::StringArray lines;
    lines.addLines (licence);
    // The first line must be a heading in capitals. An index beyond the end of a StringArray gives
    // an empty string, so an empty licence fails here instead of crashing.
    EXPECT_TRUE (lines[0].isNotEmpty() && lines[0] == lines[0].toUpperCase());
    // StringArray::contains() matches a whole line, without its line break, whereas the search for
    // a word at the end looks anywhere in the text.
    EXPECT_TRUE (lines.contains ("1. DEFINITIONS"));
    EXPECT_TRUE (lines.contains (juce::String::repeatedString ("_", 72)));
    EXPECT_TRUE (licence.contains ("Kestro"));
}
} // namespace
