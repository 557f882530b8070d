/*
 * Shared fixtures and probes for the HTML view tests. ViewAndPage joins a view to a page whose
 * loader caches in a temporary folder and looks resources up in a small in-memory map, so a test
 * loads markup, then inspects the document through find or renders it through snapshot. The pixel
 * helpers compare colours within a tolerance, and the mouse helpers call a component's handlers
 * directly instead of sending events through the desktop.
 */
#pragma once

#include "htmlview/Renderer.h"
#include "htmlview/WebPage.h"
#include "htmlview/WebView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

namespace kestro::test::html
{
/** A PNG of one colour, for image loads. */
inline juce::MemoryBlock pngOf (int w, int h, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, w, h, false);
    image.clear (image.getBounds(), colour);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

/** The small resource set tests hand the loader in place of the program's embedded resources. */
inline std::map<juce::String, juce::MemoryBlock>& testResources()
{
    // Built on the first call and then shared for the life of the process, so an entry one test
    // adds or changes is seen by the tests after it.
    static std::map<juce::String, juce::MemoryBlock> resources = []
    {
        std::map<juce::String, juce::MemoryBlock> r;
        r["red.png"] = pngOf (20, 10, juce::Colours::red);
        r["blue.png"] = pngOf (3, 2, juce::Colours::blue);
        const juce::String css = "p.styled { color: #00ff00; }";
        r["style.css"] = juce::MemoryBlock (css.toRawUTF8(), css.getNumBytesAsUTF8());
        const juce::String page = "<html><body><p id=linked>Linked page</p></body></html>";
        r["page.html"] = juce::MemoryBlock (page.toRawUTF8(), page.getNumBytesAsUTF8());
        return r;
    }();
    return resources;
}

inline juce::MemoryBlock lookupTestResource (const juce::String& name)
{
    // Looked up with find, since operator[] would insert an empty entry for an unknown name. A
    // miss gives an empty block.
    const auto& r = testResources();
    const auto it = r.find (name);
    return it != r.end() ? it->second : juce::MemoryBlock();
}

/** A folder of the test's own, removed with everything in it. */
struct TempFolder
{
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
    const juce::File& getFile() const { return folder; }

    // Only picks an unused name; the constructor body makes the directory, after this initialiser
    // has run.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kestro-html-", "", false);
};

/** A view with an attached page whose loader caches in its own folder. */
struct ViewAndPage
{
    explicit ViewAndPage (int w = 400, int h = 300)
    {
        page = std::make_unique<juce_litehtml::WebPage>();
        page->getLoader().setCacheFolder (cache.getFile());
        page->getLoader().setResourceLookup (lookupTestResource);
        view.setSize (w, h);
        view.setPage (page.get());
    }

    ~ViewAndPage()
    {
        page.reset(); // the owner's order: page first, then view
    }

    juce::Image snapshot() { return view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f); }

    // Declared first so that it is destroyed last, when the page and its loader no longer use the
    // folder.
    TempFolder cache;
    juce_litehtml::WebView view;
    std::unique_ptr<juce_litehtml::WebPage> page;
};

inline juce::File snapshotFolder()
{
    return juce::File (KESTRO_BIN_DIR).getParentDirectory().getChildFile ("snapshots");
}

// Alpha is not compared. At a tolerance of 8, (247, 8, 0) still counts as red and (246, 0, 0) does
// not.
inline bool closeTo (juce::Colour a, juce::Colour b, int tolerance = 8)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

/** How many pixels of a region are close to a colour. */
inline int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 8)
{
    int n = 0;
    // Clipped first, so a region reaching past the image counts just the part inside it.
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (closeTo (image.getPixelAt (x, y), colour, tolerance))
                ++n;
    return n;
}
} // namespace kestro::test::html

namespace kestro::test::html
{
inline juce::MouseEvent mouseAt (juce::Component& c, int x, int y)
{
    const juce::Point<float> p ((float) x, (float) y);
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now, p, now, 1, false);
}

inline void click (juce::Component& c, int x, int y)
{
    c.mouseDown (mouseAt (c, x, y));
    c.mouseUp (mouseAt (c, x, y));
}

/** The element a selector finds in the page's document. */
inline litehtml::element::ptr find (juce_litehtml::WebPage& page, const char* selector)
{
    // Null stands for no document, no root or no match alike, so a test that goes on to use the
    // element has to check it first.
    const auto doc = page.getDocument();
    return doc != nullptr && doc->root() != nullptr ? doc->root()->select_one (selector) : nullptr;
}
} // namespace kestro::test::html
