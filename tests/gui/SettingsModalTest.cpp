/*
 * Drives the settings dialog, the advanced install dialog and the path field through their own
 * child widgets and callbacks, then checks the settings tree, the stored file, the shown text or
 * the returned choices. Each test builds its own DialogFixtures first, because the dialogs work on
 * its settings and must go before it. Folder requests reach a scripted picker that holds the
 * callback until the test answers, so cancelled, superseded and late answers can be replayed in a
 * fixed order without a native chooser.
 */
#include "DialogFixtures.h"
#include "gui/dialogs/AdvancedInstallModal.h"
#include "gui/dialogs/SettingsModal.h"
#include "gui/widgets/FolderPicker.h"
#include "shared/CompressedValueTree.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

using namespace kestro::gui;

namespace
{
/** Answers folder requests from a queue; records each request's title and start folder. */
struct ScriptedPicker
{
    // The hook captures this, so it must be removed before the object dies; the destructor does
    // that.
    ScriptedPicker()
    {
        FolderPicker::setHookForTests ([this] (const juce::String& title, const juce::File& start, FolderPicker::Done done) {
            requests.add (title + " @ " + start.getFullPathName());
            // A new request overwrites one still waiting, so a test that needs the older callback
            // must move it out first.
            pending = std::move (done);
        });
    }
    ~ScriptedPicker() { FolderPicker::setHookForTests (nullptr); }

    // Plays the user's reply to the waiting request; an empty juce::File stands for a cancelled
    // chooser.
    void answer (const juce::File& folder)
    {
        ASSERT_TRUE (pending != nullptr);
        // Emptying pending before the call means one request can be answered only once, and a
        // request made inside the callback is kept.
        auto done = std::exchange (pending, nullptr);
        done (folder);
    }

    juce::StringArray requests;
    FolderPicker::Done pending;
};

// Reads from disk rather than from the live tree, so the caller sees what was really saved.
juce::ValueTree readSettingsFile()
{
    return kestro::CompressedValueTree::readFile (UserSettings::getSettingsFile());
}

TEST (SettingsModal, boxesAreBoundBothWaysAndReachTheSettingsFile)
{
    kestro::test::DialogFixtures f;
    {
        // The inner scope destroys the dialog before the settings it is bound to are reset below.
        SettingsModal dialog (*f.settings);
        auto& formats = dialog.getFormats();
        EXPECT_FALSE (formats.vst.getToggleState());
        EXPECT_TRUE (formats.vst3.getToggleState());
        EXPECT_FALSE (formats.vst3.isEnabled());
        EXPECT_EQ (formats.vst3.getButtonText(), "VST3 (Required)");
        EXPECT_EQ (formats.au.getParentComponent(), nullptr) << "AU is never shown";

        // Synchronous notification runs the listeners before the call returns, so the settings can
        // be checked straight away.
        formats.vst.setToggleState (true, juce::sendNotificationSync);
        formats.aax.setToggleState (false, juce::sendNotificationSync);
        EXPECT_TRUE (f.settings->getInstallVst());
        EXPECT_FALSE (f.settings->getInstallAax());

        // The other direction: a write to the tree must move the box. The nullptr means no undo
        // manager.
        f.settings->getTree().setProperty (SettingsIds::installStandalone, false, nullptr);
        EXPECT_FALSE (formats.standalone.getToggleState());
    }

    f.settings.reset(); // writes the file
    const auto stored = readSettingsFile();
    EXPECT_EQ (stored[SettingsIds::installAax], juce::var (false));
    EXPECT_EQ (stored[SettingsIds::installStandalone], juce::var (false));
    EXPECT_EQ (stored[SettingsIds::installVst], juce::var (true));
}

TEST (FormatDialogs, offerAndPreselectOnlyTheFormatsInstalledHere)
{
    // Whatever the stored choices (AAX is ticked by default), the boxes shown are VST3 and
    // Standalone, top to bottom.
    kestro::test::DialogFixtures f;
    // VST is switched on in the settings to prove that a stored choice alone does not bring its
    // box back.
    f.settings->getTree().setProperty (SettingsIds::installVst, true, nullptr);
    SettingsModal settingsDialog (*f.settings);
    AdvancedInstallModal advancedDialog (*f.settings, f.pack);

    for (auto* formats : { &settingsDialog.getFormats(), &advancedDialog.getFormatsComponent() })
    {
        // The boxes need a size to be laid out, otherwise the order check on getY below would mean
        // nothing.
        formats->setSize (200, 150);
        juce::StringArray shown;

        // Hidden children are skipped. The reference cast throws if a visible child is not a
        // button, which fails the test.
        for (auto* child : formats->getChildren())
            if (child->isVisible())
                shown.add (dynamic_cast<juce::Button&> (*child).getButtonText());

        EXPECT_EQ (shown.joinIntoString (", "), "VST3 (Required), Standalone");
        EXPECT_LT (formats->vst3.getY(), formats->standalone.getY());
    }

    const auto chosen = advancedDialog.getFormats();
    EXPECT_FALSE (chosen.vst || chosen.aax);
    EXPECT_TRUE (chosen.vst3 && chosen.standalone);
}

TEST (SettingsModal, resetTicksTheDefaultsAndShowsTheDefaultFolder)
{
    kestro::test::DialogFixtures f;
    SettingsModal dialog (*f.settings);
    dialog.setSize (993, 864);
    auto& formats = dialog.getFormats();
    // VST, AAX and the folder are all moved off their defaults first, so the reset has something
    // to undo.
    formats.vst.setToggleState (true, juce::sendNotificationSync);
    formats.aax.setToggleState (false, juce::sendNotificationSync);
    f.settings->getTree().setProperty (SettingsIds::downloadDirectory, f.sandbox.root().getFullPathName(), nullptr);
    EXPECT_EQ (dialog.getFolderField().getPath(), f.sandbox.root().getFullPathName());

    // Calling onClick directly runs the handler at once, with no mouse event or message loop.
    dialog.getResetButton().onClick();
    EXPECT_FALSE (formats.vst.getToggleState());
    EXPECT_TRUE (formats.aax.getToggleState());
    EXPECT_TRUE (formats.standalone.getToggleState());
    EXPECT_EQ (dialog.getFolderField().getPath(), f.sandbox.kind ("home").getChildFile ("Downloads").getFullPathName());
}

TEST (SettingsModal, folderPickStoresOnlyAbsoluteFoldersAndCancelChangesNothing)
{
    kestro::test::DialogFixtures f;
    // Declared before the dialog so that the hook outlives it.
    ScriptedPicker picker;
    SettingsModal dialog (*f.settings);
    dialog.setSize (993, 864);
    const auto before = f.settings->getTree()[SettingsIds::downloadDirectory].toString();
    const auto chosen = f.sandbox.root().getChildFile ("Chosen Downloads");
    ASSERT_TRUE (chosen.createDirectory().wasOk());

    auto& browse = dialog.getFolderField().getBrowseButton();
    browse.onClick();
    ASSERT_EQ (picker.requests.size(), 1);
    EXPECT_TRUE (picker.requests[0].startsWith ("Select Download Directory @ "));
    picker.answer (juce::File()); // cancelled
    EXPECT_EQ (f.settings->getTree()[SettingsIds::downloadDirectory].toString(), before);

    browse.onClick();
    picker.answer (chosen);
    EXPECT_EQ (f.settings->getTree()[SettingsIds::downloadDirectory].toString(), chosen.getFullPathName());
    EXPECT_EQ (dialog.getFolderField().getPath(), chosen.getFullPathName());

    // A second browse replaces the first: the first answer no longer counts.
    browse.onClick();
    // Taking the callback out keeps it alive when the second browse stores its own in pending.
    auto stale = std::exchange (picker.pending, nullptr);
    browse.onClick();
    // The late answer names a different folder from the stored one, so accepting it would show in
    // the next check.
    stale (f.sandbox.root());
    EXPECT_EQ (f.settings->getTree()[SettingsIds::downloadDirectory].toString(), chosen.getFullPathName());
}

TEST (SettingsModal, anAnswerAfterTheDialogIsGoneDoesNothing)
{
    kestro::test::DialogFixtures f;
    ScriptedPicker picker;
    auto dialog = std::make_unique<SettingsModal> (*f.settings);
    dialog->getFolderField().getBrowseButton().onClick();
    // The picker still holds the callback here, so the answer below arrives with no dialog left to
    // receive it.
    dialog.reset();
    picker.answer (f.sandbox.root());
    EXPECT_NE (f.settings->getTree()[SettingsIds::downloadDirectory].toString(), f.sandbox.root().getFullPathName());
}

TEST (FileChooserComponent, longPathsKeepTheirStartAndEndInDots)
{
    kestro::test::DialogFixtures f;
    const juce::String longPath ("/home/someone/a/very/long/folder/name/that/can/never/fit/in/the/field/Downloads");
    // The last case is 5 + 600 * 7 + 9 = 4214 characters, far beyond any width used here; cut says
    // whether dots are expected.
    const struct
    {
        int width;
        juce::String path;
        bool cut;
    } cases[] = {
        { 276, "/tmp/x", false },
        { 276, longPath, true },
        { 30, longPath, false }, // no room for text: the whole path
        { 276, "", false },
        { 400, "/srv/" + juce::String::repeatedString ("nested/", 600) + "Downloads", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " " + c.path);
        FileChooserComponent field ("Download Directory", BinaryData::Edit_svg, (size_t) BinaryData::Edit_svgSize, juce::Colours::white, juce::Colours::grey, juce::Colours::lightgrey);
        // The width is set before the path, since it decides how much text fits.
        field.setBounds (0, 0, c.width, 36);
        field.setPath (c.path);
        const auto shown = field.getEditor().getText();
        // The tooltip carries the whole path even when the visible text is cut.
        EXPECT_EQ (field.getEditor().getTooltip(), c.path);
        if (c.cut)
        {
            EXPECT_TRUE (shown.endsWith ("..."));
            EXPECT_TRUE (c.path.startsWith (shown.dropLastCharacters (3)));
            EXPECT_LT (shown.length(), c.path.length());

            // The longest start that fits: one more character would not.
            const auto& editor = field.getEditor();
            // Room left for text. An editor 200 wide with borders totalling 2 and an indent of 4
            // leaves 200 - 2 - 4 - 4 = 190.
            const auto available = (float) (editor.getWidth() - editor.getBorder().getLeftAndRight() - editor.getLeftIndent()) - 4.0f;
            const auto width = [&] (const juce::String& t)
            {
                juce::GlyphArrangement g;
                g.addLineOfText (editor.getFont(), t, 0.0f, 0.0f);
                // A count of -1 takes in every glyph, and true counts white space too.
                return g.getBoundingBox (0, -1, true).getWidth();
            };
            const auto kept = shown.dropLastCharacters (3);
            EXPECT_LE (width (shown), available);
            // If 10 characters were kept, the first 11 plus dots must be too wide; together with
            // the check above this pins the exact cut.
            EXPECT_GT (width (c.path.substring (0, kept.length() + 1) + "..."), available);
        }
        else
        {
            EXPECT_EQ (shown, c.path);
        }
    }
}

TEST (AdvancedInstallModal, returnsTheTickedFormatsAndLeavesTheSettingsAlone)
{
    kestro::test::DialogFixtures f;
    // Switched off so that the false expected for AU below can be traced to the setting.
    f.settings->getTree().setProperty (SettingsIds::installAu, false, nullptr);
    AdvancedInstallModal dialog (*f.settings, f.pack);
    EXPECT_EQ (dialog.getTitle().getText(), "Night Strings - Advanced Install");

    auto& formats = dialog.getFormatsComponent();
    // Ticking the box directly shows that getFormats drops VST even when its toggle is on.
    formats.vst.setToggleState (true, juce::sendNotificationSync);
    formats.standalone.setToggleState (false, juce::sendNotificationSync);

    const auto chosen = dialog.getFormats();
    EXPECT_FALSE (chosen.vst) << "VST2 is not hosted here";
    EXPECT_TRUE (chosen.vst3);
    EXPECT_FALSE (chosen.au) << "the hidden AU box carries the setting";
    EXPECT_FALSE (chosen.aax) << "no AAX here, whatever the setting";
    EXPECT_FALSE (chosen.standalone);
    // Both settings still hold the opposite of what was ticked above, so these boxes do not write
    // back as those in SettingsModal do.
    EXPECT_FALSE (f.settings->getInstallVst());
    EXPECT_TRUE (f.settings->getInstallStandalone());
    EXPECT_EQ (dialog.getProduct().id, 42);
}
} // namespace
