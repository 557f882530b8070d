#pragma once

#include <cstdint>
#include <string_view>

namespace kestro::gui
{
/** The string hash JUCE uses (h = 31 h + c over the code points, 32-bit wrap), usable at compile
    time so the identifiers exist before any look-and-feel or static of another unit needs them.
    The names are ASCII, so bytes are code points. */
constexpr int colourIdFromName (std::string_view name) noexcept
{
    std::uint32_t h = 0;

    for (const char c : name)
        h = 31u * h + (std::uint32_t) (unsigned char) c;

    return (int) h;
}

// The kit's own colour identifiers, used like JUCE ColourIds with setColour / findColour.
#define KESTRO_COLOUR_ID(name) inline constexpr int name = colourIdFromName (#name)

KESTRO_COLOUR_ID (kestro_textButton_outlineColourId);
KESTRO_COLOUR_ID (kestro_textButton_hoverButtonColourId);
KESTRO_COLOUR_ID (kestro_textButton_hoverOutlineColourId);
KESTRO_COLOUR_ID (kestro_textButton_hoverTextColourId);
KESTRO_COLOUR_ID (kestro_textButton_disabledColourId);
KESTRO_COLOUR_ID (kestro_textButton_disabledTextColourId);
KESTRO_COLOUR_ID (kestro_AlertComponentBase_backgroundColour);
KESTRO_COLOUR_ID (kestro_AlertComponentBase_outlineColour);
KESTRO_COLOUR_ID (kestro_AlertComponentBase_textColour);
KESTRO_COLOUR_ID (kestro_sectionTitle_textColourId);
KESTRO_COLOUR_ID (kestro_textboxComponent_textColourId);
KESTRO_COLOUR_ID (kestro_productTile_textColourId);

#undef KESTRO_COLOUR_ID

/** Text colour of the release notes page; a fixed value, not derived from a name. */
inline constexpr int releaseNotesTextColourId = 0x2f4e7401;
} // namespace kestro::gui
