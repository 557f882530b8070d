/*
 * Drives ContentLocationModal in its two modes without a real folder chooser or file manager. The
 * fixture hooks FolderPicker and Launcher, records what they are asked for, and keeps the
 * chooser's callback in `pending`. A click on the browse button fills `pending`, pick() then
 * answers it with a folder, and the tests read the hint, the path, its colour and the reported
 * folder. The hooks are static, so they must be cleared when a fixture ends.
 */
#include "DialogFixtures.h"
#include "gui/dialogs/ContentLocationModal.h"
#include "gui/dialogs/Overlay.h"
#include "gui/look/ColourIds.h"
#include "gui/widgets/FolderPicker.h"
#include "platform/Launcher.h"

#include <gtest/gtest.h>

using namespace kestro::gui;

namespace
{
struct ContentLocationTest : ::testing::Test
{
    ContentLocationTest()
    {
        FolderPicker::setHookForTests ([this] (const juce::String& title, const juce::File& start, FolderPicker::Done done) {
            starts.add (start.getFullPathName());
            // The callback is stored instead of run, so the test decides when the chooser answers
            // and with what. Another browse click before pick() would overwrite it.
            pending = std::move (done);
        });
        kestro::platform::Launcher::setHookForTests ([this] (const juce::String& argument) {
            revealed.add (argument);
            return true;
        });

        // The download title "Night Strings" gives the content file "Night Strings.zlq2".
        withContent.getChildFile ("Night Strings.zlq2").create();
        // The folder exists but is empty, so a rejection here is due to the missing file and not
        // to a missing folder.
        withoutContent.createDirectory();
        otherContent.getChildFile ("Other Pack.zlq2").create();
        // A directory with the content file's exact name: a check for mere existence would accept
        // it, so this case demands a regular file.
        contentAsFolder.getChildFile ("Night Strings.zlq2").createDirectory();
    }

    ~ContentLocationTest() override
    {
        // Both hooks capture this fixture, so they must go before it does; a later call would
        // otherwise run on a destroyed object.
        FolderPicker::setHookForTests (nullptr);
        kestro::platform::Launcher::setHookForTests (nullptr);
    }

    void pick (const juce::File& folder)
    {
        // A fatal failure leaves pick() but not the calling test, which carries on with its own
        // checks.
        ASSERT_TRUE (pending != nullptr);
        // `pending` is emptied before the callback runs. A chooser opened from inside the callback
        // is therefore kept, and a second pick() without a new browse click fails the assertion
        // above.
        std::exchange (pending, nullptr) (folder);
    }

    juce::Colour pathColour (ContentLocationModal& d) { return d.getFolderField().getEditor().findColour (juce::TextEditor::textColourId); }

    // Must stay ahead of the folders below: members are initialised in declaration order, and the
    // folders' initialisers read this sandbox.
    kestro::test::DialogFixtures f;
    juce::File withContent = f.sandbox.root().getChildFile ("with content");
    juce::File withoutContent = f.sandbox.root().getChildFile ("empty");
    juce::File otherContent = f.sandbox.root().getChildFile ("other pack");
    juce::File contentAsFolder = f.sandbox.root().getChildFile ("content is a folder");
    juce::StringArray starts, revealed;
    FolderPicker::Done pending;
};

TEST_F (ContentLocationTest, onlyAFolderHoldingTheContentFileIsReported)
{
    f.pack.installedLocation = withoutContent.getFullPathName();
    ContentLocationModal dialog (f.pack, ContentLocationModal::locateContent);
    dialog.setSize (993, 864);
    EXPECT_EQ (dialog.getTitle().getText(), "Locate content");
    EXPECT_EQ (pathColour (dialog), ContentLocationModal::missingColour) << "saved folder lacks the content";
    EXPECT_TRUE (dialog.getHint().isVisible());
    EXPECT_EQ (dialog.getHint().getText(), "Please locate the folder containing your product.");

    juce::Array<std::pair<int, juce::String>> reports;
    dialog.onFolderChosen = [&] (int id, const juce::File& folder) { reports.add ({ id, folder.getFullPathName() }); };

    auto& browse = dialog.getFolderField().getBrowseButton();
    // Three ways to fail: another pack's file, a directory bearing the right name, and nothing at
    // all. None may change the path shown or reach the callback.
    for (const auto& wrong : { otherContent, contentAsFolder, withoutContent })
    {
        SCOPED_TRACE (wrong.getFullPathName());
        browse.onClick();
        pick (wrong);
        EXPECT_TRUE (reports.isEmpty());
        EXPECT_EQ (dialog.getHint().getText(), "Invalid folder, resources not found.");
        EXPECT_EQ (dialog.getHint().findColour (kestro::gui::kestro_textboxComponent_textColourId), ContentLocationModal::missingColour);
        EXPECT_EQ (dialog.getFolderField().getPath(), withoutContent.getFullPathName()) << "the field keeps the old path";
    }
    // The third click is the last one recorded, so its start is the second rejected folder. That
    // differs from the saved path still in the field, which tells the two possible starts apart.
    EXPECT_EQ (starts[starts.size() - 1], contentAsFolder.getFullPathName()) << "the next chooser starts at the rejected folder";

    browse.onClick();
    pick (juce::File()); // cancelled
    EXPECT_TRUE (reports.isEmpty());

    browse.onClick();
    pick (withContent);
    ASSERT_EQ (reports.size(), 1);
    EXPECT_EQ (reports[0].first, 42);
    EXPECT_EQ (reports[0].second, withContent.getFullPathName());
    EXPECT_FALSE (dialog.getHint().isVisible());
    EXPECT_EQ (dialog.getFolderField().getPath(), withContent.getFullPathName());
}

TEST_F (ContentLocationTest, aProductThatIsNoExpansionPackHasNoContentToFind)
{
    // Without categories the pack no longer counts as an expansion, so a folder that does hold the
    // file is refused both as the saved location and as a pick.
    f.pack.categories.clear();
    f.pack.installedLocation = withContent.getFullPathName();
    ContentLocationModal dialog (f.pack, ContentLocationModal::locateContent);
    EXPECT_EQ (pathColour (dialog), ContentLocationModal::missingColour);

    juce::Array<int> reports;
    dialog.onFolderChosen = [&] (int id, const juce::File&) { reports.add (id); };
    dialog.getFolderField().getBrowseButton().onClick();
    pick (withContent);
    EXPECT_TRUE (reports.isEmpty());
    EXPECT_EQ (dialog.getHint().getText(), "Invalid folder, resources not found.");
}

TEST_F (ContentLocationTest, theCallbackMayClearTheOverlayHoldingTheDialog)
{
    Overlay overlay;
    auto dialog = std::make_unique<ContentLocationModal> (f.pack, ContentLocationModal::locateContent);
    int reports = 0;
    dialog->onFolderChosen = [&] (int, const juce::File&) {
        ++reports;
        // The overlay owns the dialog and may destroy it here, while the dialog's own chooser
        // callback is still on the stack. Nothing in that callback may use the dialog after
        // reporting.
        overlay.show (nullptr);
    };
    // Ownership moves to the overlay next, so this pointer is the way to the button. It must not
    // be used after pick(), which may end the dialog's life.
    auto* raw = dialog.get();
    overlay.show (std::move (dialog));
    raw->getFolderField().getBrowseButton().onClick();
    pick (withContent);
    EXPECT_EQ (reports, 1);
    EXPECT_EQ (overlay.getCurrentModal(), nullptr);
}

TEST_F (ContentLocationTest, showModeRevealsTheSavedFolderOrNothing)
{
    f.pack.installedLocation = withContent.getFullPathName();
    {
        ContentLocationModal dialog (f.pack, ContentLocationModal::contentLocation);
        EXPECT_EQ (dialog.getTitle().getText(), "Content location");
        EXPECT_FALSE (dialog.getHint().isVisible());
        EXPECT_EQ (pathColour (dialog), ContentLocationModal::normalColour);
        dialog.getFolderField().getBrowseButton().onClick();
    }

    f.pack.installedLocation = {};
    {
        ContentLocationModal dialog (f.pack, ContentLocationModal::contentLocation);
        EXPECT_EQ (pathColour (dialog), ContentLocationModal::normalColour);
        EXPECT_EQ (dialog.getFolderField().getEditor().getText(), "");
        dialog.getFolderField().getBrowseButton().onClick();
    }

    // The button was clicked in both dialogs but one entry is expected: the first click reveals
    // the saved folder, the second has no location to reveal.
    EXPECT_EQ (revealed, juce::StringArray (withContent.getFullPathName()));
    EXPECT_TRUE (starts.isEmpty()) << "show mode never opens a chooser";
}
} // namespace
