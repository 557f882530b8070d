#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <unordered_map>

namespace kestro::gui
{
/** Copies of small drawings that many components repeat (the catalog's buttons: the same pill
    and label on every tile), kept as images at the scale they were drawn at. Copying one costs a
    fraction of drawing its outline and text again, which a screen of new tiles would otherwise
    do once per tile in one paint. Used on the message thread only. */
class DrawingCache
{
public:
    /** Keeps copies of up to about this many bytes in all, the least recently drawn going first. */
    explicit DrawingCache (size_t maxBytes = 2 * 1024 * 1024);

    /** Draws what `drawing` paints in (0, 0, width, height), from the copy kept under the key at
        the context's scale, made by calling it the first time. The key names everything the
        drawing depends on besides its size and scale. */
    void draw (juce::Graphics&, int width, int height, const juce::String& key, const std::function<void (juce::Graphics&)>& drawing);

    /** How many drawings were made rather than copied. */
    int getNumDrawn() const noexcept { return numDrawn; }

private:
    struct Copy
    {
        juce::Image image;
        juce::uint64 lastDrawn = 0;
    };

    void makeRoomFor (size_t bytes);

    const size_t maxBytes;
    size_t bytesHeld = 0;
    juce::uint64 drawCounter = 0;
    int numDrawn = 0;
    std::unordered_map<juce::String, Copy> copies;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrawingCache)
};
} // namespace kestro::gui
