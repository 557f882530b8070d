// Shows every dialog of the test kit's catalogue in turn over a real window and saves a
// screenshot of the window for each, taken from the X server, so people can look at what a user
// would see.
// Usage: kestro-dialog-gallery <output folder>
#include "gui/dialogs/DialogHost.h"
#include "platform/DisplayServer.h"
#include "support/DialogCatalogue.h"

#include <iostream>

using namespace kestro;

namespace
{
/** Stands in for the main component: a dark screen that hosts whatever the overlay holds. */
struct Host : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff1a1a1a));
        g.setColour (juce::Colour (0xff474747));
        for (int x = 24; x < getWidth(); x += 180)
            for (int y = 150; y < getHeight() - 60; y += 220)
                g.fillRoundedRectangle ((float) x, (float) y, 160.0f, 200.0f, 8.0f);
    }

    gui::DialogHost dialogs { *this };
};

struct Window : juce::DocumentWindow
{
    Window() : juce::DocumentWindow ("Kestro Installer", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (false);
        setContentNonOwned (&host, false);
        centreWithSize (993, 864);
        setVisible (true);
    }
    void closeButtonPressed() override {}

    Host host;
};

void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

bool grab (juce::Component& window, const juce::File& png)
{
    png.deleteFile();
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return false;

    const auto id = "0x" + juce::String::toHexString ((juce::int64) (juce::pointer_sized_uint) peer->getNativeHandle());
    juce::ChildProcess import;
    return import.start (juce::StringArray { "/usr/bin/import", "-window", id, png.getFullPathName() })
           && import.waitForProcessToFinish (20000) && import.getExitCode() == 0 && png.existsAsFile();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: kestro-dialog-gallery <output folder>\n";
        return 2;
    }

    // Own HOME for the settings file; the pinned fonts when the bootstrap fetched them.
    const auto home = juce::File::createTempFile ("kestro-gallery-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    if (juce::File (KESTRO_FONTS_DIR).isDirectory())
        setenv ("JUCE_FONT_PATH", (juce::String (KESTRO_FONTS_DIR) + ";/usr/share/fonts/truetype/dejavu").toRawUTF8(), 1);

    platform::DisplayServer::prepare();

    int failures = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            std::cerr << "kestro-dialog-gallery: no display\n";
            return 1;
        }

        const juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
        out.createDirectory();

        test::DialogCatalogue catalogue (home);

        Window window;
        pump (500);
        for (const auto& [name, make] : catalogue.getEntries())
        {
            window.host.dialogs.getOverlay().show (make());
            pump (200);
            // Paint now, then give the server time before another client reads the window.
            if (auto* peer = window.getPeer())
                peer->performAnyPendingRepaintsNow();
            pump (300);
            const auto png = out.getChildFile (name + ".png");
            if (grab (window, png))
                std::cout << png.getFullPathName() << "\n";
            else
            {
                std::cerr << "kestro-dialog-gallery: no screenshot of " << name << "\n";
                ++failures;
            }
        }
        window.host.dialogs.getOverlay().show (nullptr);
        pump (100);
    }

    home.deleteRecursively();
    return failures == 0 ? 0 : 1;
}
