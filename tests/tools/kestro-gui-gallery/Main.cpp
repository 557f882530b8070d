// kestro-gui-gallery [folder]: paints each kit widget in each of its states onto PNG sheets.
#include "gui/dialogs/TranslucentOverlay.h"
#include "gui/look/ColourIds.h"
#include "gui/look/FilterHeaderLookAndFeel.h"
#include "gui/look/Fonts.h"
#include "gui/look/LookAndFeel_Light.h"
#include "gui/look/Palette.h"
#include "gui/widgets/DrawableButton.h"
#include "gui/widgets/DualIconButton.h"
#include "gui/widgets/HeightScaledLabel.h"
#include "gui/widgets/IconButton.h"
#include "gui/widgets/Message.h"
#include "gui/widgets/MoreButton.h"
#include "gui/widgets/SectionTitle.h"
#include "gui/widgets/ShrinkToFitLabel.h"
#include "gui/widgets/TextButton.h"
#include "gui/widgets/TextEditor.h"
#include "gui/widgets/TextboxComponent.h"

#include <cstdlib>
#include <iostream>

namespace
{
using namespace kestro::gui;
using kestro::gui::LookAndFeel_Dark;
using kestro::gui::LookAndFeel_Light;

// An arrow leaving a box, drawn for this gallery (black, so the kit can recolour it).
constexpr const char* arrowSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="34" height="34" viewBox="0 0 34 34">)"
                                 R"(<path fill="black" d="M4 8h12v4H8v14h14v-8h4v12H4z"/><polygon fill="black" points="18,4 30,4 30,16 26,12 17,21 13,17 22,8"/></svg>)";
// The arc ends 0.01 beside its start because an arc that returns exactly to its start draws
// nothing. The even-odd rule makes the cross a hole in the disc, so the ground shows through it
// and one colour replacement recolours the whole icon.
constexpr const char* ringSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="34" height="34" viewBox="0 0 34 34">)"
                                R"(<path fill="black" fill-rule="evenodd" d="M17 1a16 16 0 1 0 0.01 0zM10 12l2-2 5 5 5-5 2 2-5 5 5 5-2 2-5-5-5 5-2-2 5-5z"/></svg>)";
// Used with linesSvg for the two faces of the dual-icon button. Both are drawn on a 28 px square,
// the size that button is given on its sheet.
constexpr const char* gridSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="28" height="28" viewBox="0 0 28 28">)"
                                R"(<rect fill="black" x="2" y="2" width="10" height="10"/><rect fill="black" x="16" y="2" width="10" height="10"/>)"
                                R"(<rect fill="black" x="2" y="16" width="10" height="10"/><rect fill="black" x="16" y="16" width="10" height="10"/></svg>)";
constexpr const char* linesSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="28" height="28" viewBox="0 0 28 28">)"
                                 R"(<rect fill="black" x="2" y="4" width="24" height="4"/><rect fill="black" x="2" y="12" width="24" height="4"/><rect fill="black" x="2" y="20" width="24" height="4"/></svg>)";

// The states a button is painted in. Disabled is not a JUCE button state but a component flag, so
// applyState sets two things for each value.
enum class State
{
    normal,
    over,
    down,
    disabled
};

const char* stateName (State s)
{
    return s == State::normal ? "normal" : s == State::over ? "over"
                                       : s == State::down   ? "down"
                                                            : "disabled";
}

// This order is also the left-to-right order on the sheets that loop over it.
constexpr State allStates[] = { State::normal, State::over, State::down, State::disabled };

// Puts a button into a state without a mouse. The state is set last because a JUCE button works
// its state out afresh when its enabled flag changes, which would undo an earlier setState. A
// disabled button is painted in the normal state with the flag off.
void applyState (juce::Button& b, State s)
{
    b.setEnabled (s != State::disabled);
    b.setState (s == State::over ? juce::Button::buttonOver : s == State::down ? juce::Button::buttonDown
                                                                               : juce::Button::buttonNormal);
}

/** A sheet: a grid of cells, each one component painted with a caption above it. */
class Sheet
{
public:
    // The software image type keeps the pixels in ordinary memory on each platform. The image has
    // to be complete before the graphics context that draws into it, so the members must stay
    // declared in that order.
    Sheet (int width, int height, juce::Colour ground) : image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType()), g (image)
    {
        g.fillAll (ground);
        // The captions have to be readable on whichever ground the caller picks: black on a bright
        // one, grey on a dark one.
        captionColour = ground.getPerceivedBrightness() > 0.5f ? juce::Colours::black : juce::Colour (0xff9a9a9a);
    }

    // Paints the component straight into the sheet; it needs no window. It must already have its
    // size and state, since its local bounds become the clip. The caption takes 16 px at y and the
    // component starts at y + 18, so a 40 px high widget uses 58 px in all. Pass a null
    // look-and-feel to keep the one the component already has; a given one replaces it and is
    // cleared afterwards.
    void place (juce::Component& c, juce::LookAndFeel* laf, int x, int y, const juce::String& caption)
    {
        if (laf != nullptr)
            c.setLookAndFeel (laf);

        g.setColour (captionColour);
        g.setFont (getSansFont().withHeight (13.0f));
        g.drawText (caption, x, y, 400, 16, juce::Justification::centredLeft, false);

        // Restores the origin and clip at the end of the method. Without it each component would
        // be offset by all those placed before it and clipped to their areas.
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (x, y + 18);
        // Comes after setOrigin, so the bounds are in the component's own coordinates. It stops a
        // widget from painting over its neighbours.
        g.reduceClipRegion (c.getLocalBounds());
        c.paintEntireComponent (g, true);

        // The component holds a pointer it does not own, so it is dropped once painting is done.
        if (laf != nullptr)
            c.setLookAndFeel (nullptr);
    }

    void title (const juce::String& text, int x, int y)
    {
        g.setColour (captionColour);
        g.setFont (getDisplayFont().withHeight (20.0f));
        g.drawText (text, x, y, 800, 24, juce::Justification::centredLeft, false);
    }

    // Deletes the old file first because the stream would append to it. Returns false when the
    // file cannot be opened or the PNG cannot be written.
    bool save (const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        return out.openedOk() && png.writeImageToStream (image, out);
    }

private:
    juce::Image image;
    juce::Graphics g;
    juce::Colour captionColour;
};

// Row must be 0 to 3, as it indexes both arrays, and the sheet's captions follow the same order.
// Only row 2 gets an icon; row 3 has no style function and so shows the button as constructed.
std::unique_ptr<TextButton> makeStyledButton (int row)
{
    const char* texts[] = { "Log In", "View EULA", "Website", "Plain kit button" };
    void (*const styles[]) (TextButton&) = { styleAsAccent, styleAsOutline, styleAsIconText, nullptr };

    auto button = std::make_unique<TextButton> (texts[row], row == 2 ? IconButton::parseIcon (arrowSvg) : nullptr);
    if (styles[row] != nullptr)
        styles[row](*button);
    return button;
}

// Called once for each look-and-feel, with name telling the two files apart. Columns are 240 px
// apart and rows 80 px, so a 200 by 40 button with its caption leaves a gap on both sides.
void textButtonSheet (const juce::File& folder, juce::LookAndFeel& laf, juce::Colour ground, const juce::String& name)
{
    const char* rows[] = { "accent", "outline", "icon text", "plain (link-style hover)" };
    Sheet sheet (4 * 240 + 40, 4 * 80 + 80, ground);
    sheet.title ("Text buttons, " + name, 20, 10);

    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
        {
            // A new button for each cell, so no state or style carries over from the one before.
            auto button = makeStyledButton (row);
            button->setSize (200, 40);
            applyState (*button, allStates[col]);
            sheet.place (*button, &laf, 20 + col * 240, 50 + row * 80, juce::String (rows[row]) + " / " + stateName (allStates[col]));
        }

    sheet.save (folder.getChildFile ("text-buttons-" + name + ".png"));
}

void togglesAndProgressSheet (const juce::File& folder, LookAndFeel_Dark& dark, LookAndFeel_Light& light)
{
    Sheet sheet (1000, 520, Palette::background);
    sheet.title ("Tick boxes, progress bars, combo boxes (dark)", 20, 10);

    int x = 20;
    // The first entry names its type, which the braced ones after it then take. The loop further
    // down that builds tuples relies on the same thing.
    for (const auto [ticked, enabled] : { std::pair { false, true }, { true, true }, { true, false }, { false, false } })
    {
        juce::ToggleButton toggle ("toggle");
        toggle.setSize (60, 30);
        toggle.setToggleState (ticked, juce::dontSendNotification);
        toggle.setEnabled (enabled);
        sheet.place (toggle, &dark, x, 50, juce::String (ticked ? "on" : "off") + (enabled ? "" : " disabled"));
        x += 140;
    }

    // The bars keep a reference to this value, so it has to be declared before them and outlive
    // them. It stays at 0, as the progress shown is passed to the drawing call instead.
    double value = 0.0;
    juce::ProgressBar bar (value);
    bar.setLookAndFeel (&dark); // the drawing reads the bar's own colours
    bar.setSize (200, 40);
    x = 20;

    for (const auto progress : { 0.0, 0.5, 1.0, -1.0 })
    {
        // A JUCE progress bar paints a value that its timer moves along, which would not be
        // reached in a single paint. This wrapper calls the look-and-feel's drawing directly with
        // a fixed progress. The bar is not its child, so the look-and-feel given to place does not
        // reach the bar. 0.5 is labelled 50%; -1, which JUCE takes as progress unknown, gets no
        // text.
        struct Painted : juce::Component
        {
            juce::ProgressBar& bar;
            double progress;
            Painted (juce::ProgressBar& b, double p) : bar (b), progress (p) { setSize (b.getWidth(), b.getHeight()); }
            void paint (juce::Graphics& g) override { getLookAndFeel().drawProgressBar (g, bar, getWidth(), getHeight(), progress, progress >= 0 ? juce::String (juce::roundToInt (progress * 100)) + "%" : juce::String()); }
        } painted (bar, progress);
        sheet.place (painted, &dark, x, 130, "linear " + juce::String (progress));
        x += 240;
    }

    // The same arrangement with equal sides, 40 by 40, at half progress and with no text.
    juce::ProgressBar square (value);
    square.setLookAndFeel (&dark);
    square.setSize (40, 40);
    struct PaintedSquare : juce::Component
    {
        juce::ProgressBar& bar;
        explicit PaintedSquare (juce::ProgressBar& b) : bar (b) { setSize (40, 40); }
        void paint (juce::Graphics& g) override { getLookAndFeel().drawProgressBar (g, bar, 40, 40, 0.5, {}); }
    } paintedSquare (square);
    sheet.place (paintedSquare, &dark, 20, 210, "square (JUCE circular)");
    // Cleared only after the last sheet.place that draws from these bars.
    bar.setLookAndFeel (nullptr);
    square.setLookAndFeel (nullptr);

    x = 260;
    for (const bool enabled : { true, false })
    {
        juce::ComboBox box;
        box.addItem ("VST3", 1);
        box.setSelectedId (1, juce::dontSendNotification);
        box.setSize (200, 40);
        box.setEnabled (enabled);
        box.setLookAndFeel (&dark);
        // The null argument makes place leave the look-and-feel set just above, which is cleared
        // by hand after painting.
        sheet.place (box, nullptr, x, 210, enabled ? "combo box" : "combo box disabled");
        box.setLookAndFeel (nullptr);
        x += 240;
    }

    sheet.title ("Tick boxes (light)", 20, 300);
    x = 20;
    for (const auto [ticked, enabled] : { std::pair { false, true }, { true, true }, { true, false } })
    {
        // The sheet is dark, so the light tick boxes bring their own white ground. The
        // look-and-feel is set on this parent and the toggle, having none of its own, finds it
        // there.
        struct Ground : juce::Component
        {
            juce::ToggleButton toggle { "toggle" };
            Ground()
            {
                addAndMakeVisible (toggle);
                setSize (60, 30);
                toggle.setBounds (getLocalBounds());
            }
            void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::white); }
        } ground;
        ground.toggle.setToggleState (ticked, juce::dontSendNotification);
        ground.toggle.setEnabled (enabled);
        sheet.place (ground, &light, x, 340, juce::String (ticked ? "on" : "off") + (enabled ? "" : " disabled"));
        x += 140;
    }

    sheet.save (folder.getChildFile ("toggles-progress-combo.png"));
}

void filterTabsSheet (const juce::File& folder)
{
    // Local to this sheet, and declared before the tabs that are painted with it.
    kestro::gui::FilterHeaderLookAndFeel header;
    Sheet sheet (900, 140, juce::Colours::black);
    sheet.title ("Filter header tabs", 20, 10);
    int x = 20;

    for (const auto [caption, selected, state] : { std::tuple { "not selected", false, State::normal }, { "hovered", false, State::over }, { "selected", true, State::normal } })
    {
        TextButton tab ("Instruments", nullptr);
        // Set on the tab itself, so it takes precedence over a colour from the look-and-feel.
        tab.setColour (kestro::gui::kestro_textButton_outlineColourId, Palette::accent);
        tab.setSize (200, 30);
        tab.setToggleState (selected, juce::dontSendNotification);
        applyState (tab, state);
        sheet.place (tab, &header, x, 50, caption);
        x += 260;
    }

    sheet.save (folder.getChildFile ("filter-tabs.png"));
}

void smallWidgetsSheet (const juce::File& folder, LookAndFeel_Dark& dark, LookAndFeel_Light& light)
{
    Sheet sheet (1000, 460, Palette::background);
    sheet.title ("Icon, dual-icon, more and drawable buttons; overlay", 20, 10);

    int x = 20;
    for (const auto state : allStates)
    {
        IconButton close ("close", ringSvg);
        close.setIconColour (Palette::accent);
        close.setSize (34, 34);
        applyState (close, state);
        sheet.place (close, &dark, x, 50, juce::String ("icon ") + stateName (state));
        x += 120;
    }

    // x has moved on to 20 + 4 * 120 = 500, so the toggled button becomes the fifth in the row of
    // states.
    IconButton toggled ("toggled", ringSvg);
    toggled.setSize (34, 34);
    toggled.setToggleState (true, juce::dontSendNotification);
    sheet.place (toggled, &dark, x, 50, "icon toggled");

    x = 20;
    for (const bool on : { false, true })
    {
        // Off and on are the toggle state of one button type; the captions name the lines icon for
        // off and the grid for on.
        DualIconButton view ("view", linesSvg, gridSvg);
        view.setSize (28, 28);
        view.setToggleState (on, juce::dontSendNotification);
        sheet.place (view, &dark, x, 130, on ? "dual on (grid)" : "dual off (list)");
        x += 160;
    }

    // x carries on from the dual-icon buttons: 20 + 2 * 160 = 340. Changing their number or
    // spacing moves this group too.
    for (const auto state : allStates)
    {
        // Gives the button a white ground and passes the light look-and-feel down to it. The state
        // has to go to the inner button, as applyState does below, not to this parent.
        struct OnWhite : juce::Component
        {
            MoreButton more;
            OnWhite()
            {
                addAndMakeVisible (more);
                setSize (52, 26);
                more.setBounds (getLocalBounds());
            }
            void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::white); }
        } onWhite;
        applyState (onWhite.more, state);
        sheet.place (onWhite, &light, x, 130, juce::String ("more ") + stateName (state));
        x += 130;
    }

    x = 20;
    for (const bool down : { false, true })
    {
        kestro::gui::DrawableButton browse ("browse", juce::DrawableButton::ImageFitted);
        // Each slot parses its own copy of the arrow because replaceColour alters a drawable in
        // place. One copy could not be grey in one slot and accent in the other.
        browse.normal.drawable = IconButton::parseIcon (arrowSvg);
        browse.normal.drawable->replaceColour (juce::Colours::black, Palette::lightGrey);
        browse.normalOn.drawable = IconButton::parseIcon (arrowSvg);
        browse.normalOn.drawable->replaceColour (juce::Colours::black, Palette::accent);
        // Comes after both slots are filled and recoloured, and before the button is painted.
        browse.updateImages();
        browse.setSize (38, 38);
        browse.setState (down ? juce::Button::buttonDown : juce::Button::buttonNormal);
        sheet.place (browse, &dark, x, 210, down ? "drawable down (normal-on slot)" : "drawable normal");
        x += 240;
    }

    // White with a coloured block behind the overlay makes both the dimming and the corner shape
    // visible. The block leaves 20 px of white on each side, so rounded corners show against it.
    struct UnderOverlay : juce::Component
    {
        TranslucentOverlay overlay;
        UnderOverlay (float opacity, float corner)
        {
            overlay.setOpacity (opacity);
            overlay.setCornerSize (corner);
            addAndMakeVisible (overlay);
            setSize (200, 120);
            overlay.setBounds (getLocalBounds());
        }
        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colours::white);
            g.setColour (Palette::accent);
            g.fillRect (20, 20, 160, 80);
        }
    };
    UnderOverlay defaults (0.4f, 33.0f), dialog (0.5f, 0.0f);
    sheet.place (defaults, nullptr, 20, 290, "overlay default (0.4, corner 33)");
    sheet.place (dialog, nullptr, 300, 290, "overlay as dialogs use it (0.5, 0)");

    sheet.save (folder.getChildFile ("small-widgets.png"));
}

void labelsSheet (const juce::File& folder, LookAndFeel_Dark& dark)
{
    Sheet sheet (1000, 560, Palette::background);
    sheet.title ("Labels, messages, editors, text box", 20, 10);

    // The grey backing shows the full width the label was given, so a reader can see how far the
    // text was shrunk. The size is set before the label's bounds, which are taken from it.
    struct Labelled : juce::Component
    {
        ShrinkToFitLabel label;
        explicit Labelled (const juce::String& t, int w, int h) : label (t)
        {
            addAndMakeVisible (label);
            setSize (w, h);
            label.setBounds (getLocalBounds());
            label.setColour (juce::Label::textColourId, juce::Colours::white);
            // The font starts as tall as the label, so a long text is too wide at first and the
            // label has to shrink it. A short one such as "Settings" shows the unshrunk case.
            label.setFont (getSansFont().withHeight ((float) h));
        }
        void paint (juce::Graphics& g) override
        {
            g.setColour (juce::Colour (0xff303030));
            g.fillRect (getLocalBounds());
        }
    };
    Labelled fits ("Settings", 300, 30), shrunk ("Choose where your sound content lives", 200, 30);
    sheet.place (fits, &dark, 20, 50, "label that fits");
    sheet.place (shrunk, &dark, 360, 50, "label shrunk to 200 px");

    kestro::gui::HeightScaledLabel progressLabel;
    progressLabel.setText ("Scanning plugins (42%) ...");
    progressLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    progressLabel.setSize (400, 24);
    sheet.place (progressLabel, &dark, 620, 50, "fixed-share label");

    int x = 20;
    using Kind = kestro::gui::Message::Kind;
    for (const auto kind : { Kind::neutral, Kind::success, Kind::error })
    {
        kestro::gui::Message message (kind, kind == Kind::success ? "Installed" : kind == Kind::error ? "Wrong password"
                                                                                                      : "Nothing to do");
        message.setSize (280, 26);
        // The caption shows the number behind the enum value, so it changes if the kinds are
        // reordered.
        sheet.place (message, &dark, x, 130, "message kind " + juce::String ((int) kind));
        x += 320;
    }

    // The second argument is 0 for the plain editor and the Unicode bullet for the password one,
    // which also gets text so that there is something to mask.
    kestro::gui::TextEditor email ("email", 0), password ("password", 0x2022);
    email.setSize (440, 50);
    password.setSize (440, 50);
    password.setText ("secret");
    sheet.place (email, &dark, 20, 200, "editor, empty");
    sheet.place (password, &dark, 500, 200, "password editor");

    // The same 40 px height with a short text in 400 px and a long one in 240 px, to show the
    // title at full size and shrunk.
    SectionTitle heading ("Settings"), squeezed ("Choose where your sound content lives");
    heading.setSize (400, 40);
    squeezed.setSize (240, 40);
    sheet.place (heading, &dark, 20, 410, "section title");
    sheet.place (squeezed, &dark, 460, 410, "section title shrunk to 240 px");

    kestro::gui::TextboxComponent box;
    box.setText ("Repairing reinstalls the product over its current files. Your presets and settings stay where they are, and nothing is downloaded again that is already here.");
    box.setLookAndFeel (&dark); // its colour, and so its height, come from the look-and-feel
    // The height is worked out for the same 600 px it is then given; another width would wrap the
    // text differently. The section titles start at y = 410, which leaves 410 - 290 - 18 = 102 px
    // for this box.
    box.setSize (600, box.getTextHeight (600));
    sheet.place (box, nullptr, 20, 290, "text box (wrapped, centred)");
    box.setLookAndFeel (nullptr);

    sheet.save (folder.getChildFile ("labels-text.png"));
}
} // namespace

// Returns 1 when the folder cannot be created. A JUCE_FONT_PATH that is already set wins over the
// pinned fonts.
int main (int argc, char** argv)
{
    // The same pinned fonts as the tests, so the sheets look alike on every machine.
    if (juce::File (KESTRO_FONTS_DIR).isDirectory() && std::getenv ("JUCE_FONT_PATH") == nullptr)
        setenv ("JUCE_FONT_PATH", KESTRO_FONTS_DIR ";" KESTRO_DEJAVU_DIR, 1);

    // Comes after the font path is set, because JUCE reads that variable when it first looks for
    // fonts. It has to stay alive for as long as components, fonts and images are in use.
    juce::ScopedJuceInitialiser_GUI juceInit;
    // juce::File expects an absolute path here; a relative argument is not resolved against the
    // working directory first.
    const juce::File folder (argc > 1 ? juce::String (argv[1]) : juce::String (KESTRO_GALLERY_DIR));

    // A folder that already exists counts as success, so the gallery can be painted again into the
    // same place.
    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    {
        // Both outlive each component the sheets create, which matters because components only
        // point to their look-and-feel and JUCE expects none to be in use when it is destroyed.
        LookAndFeel_Dark dark;
        LookAndFeel_Light light;

        textButtonSheet (folder, dark, Palette::background, "dark");
        textButtonSheet (folder, light, juce::Colours::white, "light");
        togglesAndProgressSheet (folder, dark, light);
        filterTabsSheet (folder);
        smallWidgetsSheet (folder, dark, light);
        labelsSheet (folder, dark);
    }

    std::cout << "gallery written to " << folder.getFullPathName() << "\n";
    return 0;
}
