// The real program started with something other than its own state file at the state file's
// path, as another member of the state folder's group can leave it: it still reaches its catalog,
// a SIGTERM still ends it, the state file is a file of its own again, and what a link pointed to
// is neither changed nor copied.
#include "ProgramCatalog.h"
#include "backend/BackendFacade.h"
#include "backend/JobRecord.h"
#include "backend/StateStore.h"
#include "platform/FileInfo.h"
#include "support/DemoCatalog.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <string>

using kestro::test::ProgramDriver;

namespace
{
using ProgramStateFile = kestro::test::DemoProgramTest;

constexpr int windowTimeoutMs = 60000; // the window shows once the service is set up, which a loaded machine makes slow
const char* const secretText = "private words";

/** Every regular file under the folder that holds the text, by name (a FIFO is never read). */
juce::StringArray entriesHolding (const juce::File& folder, const juce::String& text)
{
    juce::StringArray found;

    for (const auto& entry : folder.findChildFiles (juce::File::findFiles, true))
        if (kestro::platform::FileInfo::of (entry).isRegular && entry.loadFileAsString().contains (text))
            found.add (entry.getRelativePathFrom (folder));

    return found;
}
} // namespace

TEST_F (ProgramStateFile, AnythingInItsPlaceStillStartsToTheCatalogAndEndsOnSigterm)
{
    struct Case
    {
        const char* name;
        std::function<bool (const juce::File& state, const juce::File& secret)> plant;
    };

    const Case cases[] = {
        // A quote after a minus that the JSON parser reads as a number, then nesting deep enough
        // to overflow its stack, written as the store writes its file.
        { "planted deep nesting", [] (const juce::File& state, const juce::File&)
          {
              const auto data = backend::compressText (R"({"a":[-"1,)" + juce::String (std::string (400000, '[')));
              return state.replaceWithData (data.getData(), data.getSize());
          } },
        { "FIFO", [] (const juce::File& state, const juce::File&)
          { return ::mkfifo (state.getFullPathName().toRawUTF8(), 0664) == 0; } },
        { "link to a private file", [] (const juce::File& state, const juce::File& secret)
          { return kestro::platform::FileInfo::createSymbolicLink (state, secret.getFullPathName()); } },
        { "folder", [] (const juce::File& state, const juce::File&)
          { return state.getChildFile ("inside").create().wasOk(); } },
    };

    // A file of the user's own, outside the state folder, that does not parse as a state file.
    const auto secret = sandbox.root().getChildFile ("secret");
    ASSERT_TRUE (secret.replaceWithText (secretText));
    ASSERT_TRUE (kestro::platform::FileInfo::setMode (secret, 0600));

    const auto state = backend::BackendFacade::getStateFile();
    ASSERT_TRUE (state.getParentDirectory().createDirectory());
    ASSERT_TRUE (ProgramDriver::storeSignIn (server.issueTokens ("demo")));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // What the last row's program left of the state goes, with its trace.
        for (const auto* suffix : { "", ".bak", ".corrupt" })
            ASSERT_TRUE (juce::File (state.getFullPathName() + suffix).deleteRecursively());

        sandbox.root().getChildFile ("trace.txt").deleteFile();
        ASSERT_TRUE (c.plant (state, secret));

        ProgramDriver program (sandbox.root(), server.baseUrl(), "ProgramStateFile");
        const auto started = juce::Time::getMillisecondCounter();
        ASSERT_TRUE (program.start().wasOk());
        EXPECT_TRUE (program.waitForWindow (windowTimeoutMs)) << program.output();
        EXPECT_TRUE (program.waitForTrace ("screen catalog", 90000)) << program.traceText();
        std::printf ("%s: start to the catalog %u ms\n", c.name, juce::Time::getMillisecondCounter() - started);

        EXPECT_EQ (program.quitWith (SIGTERM), 0) << program.output();

        if (program.isRunning())
            program.quitWith (SIGKILL);

        // Set aside and saved anew: what stood there no longer fails every save.
        EXPECT_TRUE (kestro::platform::FileInfo::of (state).isRegular) << "the state file is a file of its own again";
        EXPECT_EQ (secret.loadFileAsString(), secretText);
        EXPECT_EQ (kestro::platform::FileInfo::of (secret).mode, 0600);
        EXPECT_TRUE (entriesHolding (state.getParentDirectory(), secretText).isEmpty())
            << entriesHolding (state.getParentDirectory(), secretText).joinIntoString (", ");
    }
}

TEST_F (ProgramStateFile, PlantedOrphanedInstallsEndInOneNotice)
{
    using kestro::test::DemoCatalog;

    // Thousands of installs "left running" by this user's program, over four of the demo's
    // instruments, as a member of the state folder's group can plant them; the service, started
    // afresh, never heard of their runs.
    constexpr int planted = 3000;
    const auto state = backend::BackendFacade::getStateFile();
    ASSERT_TRUE (state.getParentDirectory().createDirectory());
    {
        backend::StateStore store (state);
        ASSERT_TRUE (store.load().wasOk());
        const int instruments[] { DemoCatalog::alpha, DemoCatalog::bravo, DemoCatalog::charlie, DemoCatalog::echo };

        for (int i = 0; i < planted; ++i)
        {
            auto record = backend::createJobRecord ("install", instruments[i % 4], "Planted");
            record.getDynamicObject()->setProperty ("state", "installing");
            record.getDynamicObject()->setProperty ("runKey", record["jobId"].toString() + ".1");
            record.getDynamicObject()->setProperty ("runIsLast", true);
            store.addActiveJob (record);
        }

        ASSERT_TRUE (store.save().wasOk());
    }

    ASSERT_TRUE (ProgramDriver::storeSignIn (server.issueTokens ("demo")));
    ProgramDriver program (sandbox.root(), server.baseUrl(), "ProgramStateFile");
    const auto started = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (program.start().wasOk());
    ASSERT_TRUE (program.waitForWindow (windowTimeoutMs)) << program.output();
    ASSERT_TRUE (program.waitForTrace ("screen catalog", 90000)) << program.traceText();
    std::printf ("%d planted orphans: start to the catalog %u ms\n", planted, juce::Time::getMillisecondCounter() - started);

    // One notice, not an error, for the four products; each product's own ending came before it.
    ASSERT_TRUE (program.waitForTrace ("notice ", 60000)) << program.traceText();
    const auto notice = program.getTrace().last ("notice ");
    EXPECT_TRUE (notice.contains ("Alpha, ")) << notice;
    EXPECT_TRUE (notice.endsWith (backend::InstallTexts::outcomeUnknownOfSeveral)) << notice;
    kestro::test::pumpFor (1000);
    EXPECT_EQ (program.countTrace ("notice "), 1) << program.traceText();
    EXPECT_EQ (program.countTrace ("alert "), 0) << program.traceText();

    const auto shot = program.shot ("planted-orphans-one-notice");
    EXPECT_TRUE (shot.isValid());

    EXPECT_EQ (program.quitWith (SIGTERM), 0) << program.output();

    // What stays active is nothing of this user's: every record settled, four of unknown outcome.
    juce::String text;
    ASSERT_TRUE (backend::readCompressedTextFile (state, text).wasOk());
    const auto saved = juce::JSON::parse (text);
    EXPECT_EQ (saved["jobs"]["active"].size(), 0);
    int unknown = 0;

    for (const auto& record : *saved["jobs"]["history"].getArray())
        unknown += record["state"].toString() == "unknown" ? 1 : 0;

    EXPECT_EQ (unknown, 4);
}
