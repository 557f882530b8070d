// The real program's release notes, opened from a tile's menu as a user opens them: written notes
// of the largest ordinary size show as HTML; notes that would keep litehtml busy for a minute show
// as plain text soon after the click, the program's memory untouched; a program killed while its
// notes' worker runs takes the worker with it.
#include "ProgramCatalog.h"
#include "ProgramLayout.h"
#include "app/catalog/ProductAction.h"
#include "app/catalog/ProductTileState.h"
#include "gui/dialogs/ReleaseNotesModal.h"
#include "platform/LimitedChild.h"
#include "support/DemoCatalog.h"
#include "support/NotesShapes.h"
#include "support/PixelProbes.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <csignal>

using kestro::test::CatalogScreen;
using kestro::test::DemoCatalog;
using kestro::test::ProgramDriver;
using kestro::test::ProgramLayout;

namespace
{
/** Marks notes shown as HTML: this heading's colour shows only when its tag is obeyed. */
const juce::String marker ("<h2 style=\"color:#00ff00\">Release notes</h2>");

bool greenIn (const juce::Image& shot, juce::Rectangle<int> area)
{
    return kestro::test::countPixels (shot, area, [] (juce::Colour c)
                                      { return c.getGreen() > 200 && c.getRed() < 80 && c.getBlue() < 80; })
           > 30;
}

bool brightIn (const juce::Image& shot, juce::Rectangle<int> area)
{
    return kestro::test::countPixels (shot, area, [] (juce::Colour c)
                                      { return c.getBrightness() > 0.9f; })
           > 30;
}

/** The dialog's view and close button in the program's window. */
struct NotesDialogLayout
{
    NotesDialogLayout()
    {
        kestro::gui::ReleaseNotesModal dialog ({}, kestro::gui::ReleaseNotesModal::lookupEmbeddedResource, kestro::gui::ReleaseNotesModal::Trial::here);
        dialog.setBounds (0, 0, ProgramLayout::windowWidth, ProgramLayout::windowHeight);
        view = dialog.getLocalArea (&dialog.getView(), dialog.getView().getLocalBounds());
        close = dialog.getLocalArea (&dialog.getCloseButton(), dialog.getCloseButton().getLocalBounds()).getCentre();
    }

    juce::Rectangle<int> view;
    juce::Point<int> close;
};

double programPeakMiB (int pid)
{
    const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
    return status.fromFirstOccurrenceOf ("VmHWM:", false, false).trim().getLargeIntValue() / 1024.0;
}

/** The program's children that are its notes' worker. */
juce::Array<int> notesWorkersOf (int pid)
{
    juce::Array<int> found;
    for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
        for (const auto& child : juce::StringArray::fromTokens (task.getChildFile ("children").loadFileAsString(), " ", ""))
        {
            // The arguments are separated by zero bytes.
            juce::MemoryBlock arguments;
            juce::File ("/proc/" + child + "/cmdline").loadFileAsData (arguments);
            const std::string text (static_cast<const char*> (arguments.getData()), arguments.getSize());
            if (text.find (kestro::gui::ReleaseNotesCheck::workerArgument) != std::string::npos)
                found.add (child.getIntValue());
        }
    return found;
}

bool running (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.isNotEmpty() && ! stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
}

class ProgramReleaseNotes : public kestro::test::DemoProgramTest
{
protected:
    /** The demo account with these notes on the alpha and echo instruments. */
    void serveNotes (const juce::String& alphaNotes, const juce::String& echoNotes)
    {
        auto account = DemoCatalog::makeAccount (server.baseUrl(), server.otherOriginUrl());
        for (auto& product : *account.products.getArray())
        {
            if ((int) product["id"] == DemoCatalog::alpha)
                product.getDynamicObject()->setProperty ("release_notes", alphaNotes);
            if ((int) product["id"] == DemoCatalog::echo)
                product.getDynamicObject()->setProperty ("release_notes", echoNotes);
        }
        server.addAccount (account);
    }

    /** Opens the product's notes; how long after the click the program decided their form, by
        its own measure, or -1 when it did not within 20 s. */
    double openNotes (ProgramDriver& program, CatalogScreen& screen, int id)
    {
        const auto opened = program.countTrace ("release notes opened");
        const auto shown = program.countTrace ("release notes shown as ");
        if (! chooseNotes (program, screen, id))
            return -1;
        if (! program.waitForTrace ("release notes opened", 20000, opened) || ! program.waitForTrace ("release notes shown as ", 20000, shown))
            return -1;

        return program.getTrace().last ("release notes decided after ").getDoubleValue();
    }

    /** Picks "View release notes" from the tile's menu, which holds what the program shows for an
        owned instrument not yet installed. */
    static bool chooseNotes (ProgramDriver& program, CatalogScreen& screen, int id)
    {
        auto& tile = screen.tile (id);
        ProductTileState state;
        state.product = tile.getProduct();
        state.hasReleaseNotes = true;
        state.setAvailable();
        tile.setState (state);
        return kestro::test::chooseFromTileMenu (program, screen, id, (int) ProductAction::viewReleaseNotes);
    }

    NotesDialogLayout dialog;
};
} // namespace

TEST_F (ProgramReleaseNotes, TheLargestWrittenNotesShowAsHtml)
{
    const auto ordinary = kestro::test::notes::largestOrdinary().front();
    serveNotes (marker + ordinary.notes, {});

    const auto layout = ProgramLayout::make (server.baseUrl());
    ProgramDriver program (sandbox.root(), server.baseUrl(), "ProgramReleaseNotes");
    // A sanitized build's worker takes several times as long; the release bench times the program's own.
    if (! kestro::platform::LimitedChild::addressSpaceLimitWorks())
        program.setEnvironment ("KESTRO_TEST_NOTES_TIMEOUT_MS", "20000");
    ASSERT_TRUE (kestro::test::startAndSignIn (program, *layout));
    ASSERT_TRUE (program.waitForTrace ("screen catalog", 60000)) << program.traceText();
    ASSERT_TRUE (layout->footerShows() (program.shotWhen ("01-catalog", layout->footerShows(), 30000)));

    CatalogScreen screen (server);
    screen.show (ProductFiltersModel::TypeFilter::all);

    const auto shownAfterMs = openNotes (program, screen, DemoCatalog::alpha);
    ASSERT_GE (shownAfterMs, 0.0) << program.traceText();
    EXPECT_EQ (program.getTrace().last ("release notes shown as "), "html") << program.traceText();
    const auto shot = program.shotWhen ("02-largest-notes-as-html", [&] (const juce::Image& image)
                                        { return greenIn (image, dialog.view); });
    EXPECT_TRUE (greenIn (shot, dialog.view)) << "drawn in their own colours";
    std::printf ("%s (%.1f KB) shown as HTML %.0f ms after the click\n", ordinary.name, ordinary.notes.getNumBytesAsUTF8() / 1024.0, shownAfterMs);
    ASSERT_TRUE (program.clickAndWaitForTrace (dialog.close, "overlay cleared"));
    EXPECT_EQ (program.closeWindow(), 0) << program.output();
}

TEST_F (ProgramReleaseNotes, HostileNotesShowAsPlainTextSoonWithTheProgramUntouched)
{
    serveNotes ({}, marker + kestro::test::notes::slowest());

    const auto layout = ProgramLayout::make (server.baseUrl());
    ProgramDriver program (sandbox.root(), server.baseUrl(), "ProgramReleaseNotes");
    ASSERT_TRUE (kestro::test::startAndSignIn (program, *layout));
    ASSERT_TRUE (program.waitForTrace ("screen catalog", 60000)) << program.traceText();
    ASSERT_TRUE (layout->footerShows() (program.shotWhen ("03-catalog", layout->footerShows(), 30000)));

    CatalogScreen screen (server);
    screen.show (ProductFiltersModel::TypeFilter::all);

    // Notes that keep litehtml busy for a minute: plain text within 2 s, the program's memory and
    // message thread untouched.
    const auto shownAfterMs = openNotes (program, screen, DemoCatalog::echo);
    ASSERT_GE (shownAfterMs, 0.0) << program.traceText();
    EXPECT_EQ (program.getTrace().last ("release notes shown as "), "plain text") << program.traceText();
    EXPECT_LT (shownAfterMs, 2000.0);
    const auto shot = program.shotWhen ("04-hostile-notes-as-plain-text", [&] (const juce::Image& image)
                                        { return brightIn (image, dialog.view); });
    EXPECT_TRUE (brightIn (shot, dialog.view)) << "the notes' text shows";
    EXPECT_FALSE (greenIn (shot, dialog.view)) << "as plain text";
    EXPECT_LT (programPeakMiB (program.getPid()), 400.0);
    EXPECT_TRUE (program.isRunning());
    EXPECT_TRUE (notesWorkersOf (program.getPid()).isEmpty()) << "the worker is gone";
    ASSERT_TRUE (program.clickAndWaitForTrace (dialog.close, "overlay cleared"));
    EXPECT_EQ (program.closeWindow(), 0) << program.output();
}

TEST_F (ProgramReleaseNotes, AProgramKilledWhileItsNotesAreTriedTakesItsWorkerWithIt)
{
    serveNotes (kestro::test::notes::slowest(), {});

    const auto layout = ProgramLayout::make (server.baseUrl());
    ProgramDriver program (sandbox.root(), server.baseUrl(), "ProgramReleaseNotes");
    // Time for the test to find the worker at work.
    program.setEnvironment ("KESTRO_TEST_NOTES_TIMEOUT_MS", "20000");
    ASSERT_TRUE (kestro::test::startAndSignIn (program, *layout));
    ASSERT_TRUE (program.waitForTrace ("screen catalog", 60000)) << program.traceText();
    ASSERT_TRUE (layout->footerShows() (program.shotWhen ("05-catalog", layout->footerShows(), 30000)));

    CatalogScreen screen (server);
    screen.show (ProductFiltersModel::TypeFilter::all);
    ASSERT_TRUE (chooseNotes (program, screen, DemoCatalog::alpha));

    juce::Array<int> workers;
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          {
                                              workers = notesWorkersOf (program.getPid());
                                              return ! workers.isEmpty(); },
                                          5000))
        << program.traceText();

    // The program alone, not its group: the worker must notice by itself. It is told once the
    // kernel has taken the program apart, and then taken apart itself: both take a while for
    // sanitized processes on a loaded machine (over 10 s beside eight busy processes, the
    // program's last thread freeing its shadow memory); the worker, given half a processor at
    // most, is still well within the 21 s its processor limit gives it.
    ASSERT_EQ (::kill (program.getPid(), SIGKILL), 0);
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return ! running (workers.getFirst()); },
                                          30000))
        << juce::File ("/proc/" + juce::String (workers.getFirst()) + "/status").loadFileAsString() << "\nprogram: "
        << juce::File ("/proc/" + juce::String (program.getPid()) + "/status").loadFileAsString().substring (0, 300);
}
