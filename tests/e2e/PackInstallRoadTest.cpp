// Packs go the whole way through the real service: a preset pack downloaded from the account
// server lands in the instrument's shared "Patches" folder and its uninstall takes exactly that
// collection out of the folder and the preset-browser library; a sound expansion pack installs
// through its own installer, which reports its place in a receipt, and uninstalls again.

#include "backend/ExpansionPackInstallJob.h"
#include "backend/ExpansionPackUninstallJob.h"
#include "backend/PresetPackInstallJob.h"
#include "backend/PresetPackUninstallJob.h"
#include "backend/StateIds.h"
#include "service/MDL_Manager.h"
#include "shared/InstallUtils.h"
#include "shared/ProductFolders.h"
#include "support/InstallRoad.h"
#include "support/PresetFixtures.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

using kestro::test::InstallRoad;
namespace ids = backend::StateIds;
namespace install = kestro::install;

namespace
{
// Changes the harness's product in place, so it has to run before a job is built from that
// product. The title is used twice, for the product and for its download. The download is
// appended: a second call on the same product would leave two of them.
void setPack (kestro::licensing::ProductModel& product, const juce::String& category, const juce::String& title)
{
    product.categories = { category, "Road Trip" };
    product.pluginName = "RoadTrip";
    product.title = title;
    kestro::licensing::ProductDownload download;
    download.downloadTitle = title;
    product.downloads.add (download);
}

// Opens a new manager on each call and reloads it from the library file, so the text shows what is
// on disk at that moment and not what an earlier manager still held in memory.
juce::String libraryText()
{
    kestro::zintra::MDL_Manager::Options options;
    options.instrument = "RoadTrip";
    options.libraryFile = install::mdlLibFileFor ("RoadTrip").getFullPathName();
    kestro::zintra::MDL_Manager manager (options);
    manager.reloadLibrary();
    return manager.getLibrary().toXmlString();
}
} // namespace

TEST (PackInstallRoad, PresetPackInstallsIntoPatchesAndUninstallsItsCollection)
{
    InstallRoad road;
    const auto started = road.start();
    ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();
    auto& h = road.h;
    setPack (h.product, "Preset Packs", "Night Pads");

    // The pack as the maker ships it: a folder of presets of one collection.
    const auto scratch = h.sandbox.root().getChildFile ("scratch");
    // Each preset is written to a file first and its bytes are then packed, which gives the
    // entries "Night Pads/Pad One.xml" and "Night Pads/Pad Two.xml".
    kestro::test::ZipBuilder pack;
    for (auto* name : { "Pad One", "Pad Two" })
    {
        kestro::test::PresetFields fields;
        fields.name = name;
        // The same text as the product's title and the folder in the zip. The uninstall job below
        // is handed the product and no list of files, so these names have to agree.
        fields.collection = "Night Pads";
        fields.instrument = "RoadTrip";
        const auto file = scratch.getChildFile (juce::String (name) + ".xml");
        kestro::test::writeXmlPreset (kestro::test::makePreset (fields), file);
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        pack.addFile (("Night Pads/" + file.getFileName()).toStdString(), bytes);
    }
    const auto zip = scratch.getChildFile ("pack.zip");
    ASSERT_TRUE (pack.writeTo (zip).wasOk());
    juce::MemoryBlock zipBytes;
    zip.loadFileAsData (zipBytes);

    // Another collection already installed must survive the uninstall.
    const auto patches = install::patchesFolderFor ("RoadTrip");
    // Written straight into the Patches folder before the install, so that it is there for the
    // install, the indexing and the uninstall alike.
    kestro::test::PresetFields keep;
    keep.name = "Keeper";
    keep.collection = "Keep";
    keep.instrument = "RoadTrip";
    kestro::test::writeXmlPreset (kestro::test::makePreset (keep), patches.getChildFile ("Keep/Keeper.xml"));

    const auto downloaded = road.download ("NightPads.zip", zipBytes);
    ASSERT_TRUE (downloaded.existsAsFile()) << road.lastDownloadError;

    // The record has to exist before the job, which is given its id; the same id then reads the
    // outcome back once the job has ended.
    const auto installId = h.addRecord ("install");
    const auto installed = road.runInstall (new backend::PresetPackInstallJob (&h.store, h.product, installId, { downloaded }, h.installListener(), road.service, nullptr));
    ASSERT_TRUE (installed.wasOk()) << installed.getErrorMessage() << "\n"
                                    << kestro::test::CorvaneConsole::logText();

    const auto collection = patches.getChildFile ("Night Pads");
    // The search goes into subfolders, so it counts the two presets wherever they lie below the
    // collection's folder.
    EXPECT_EQ (collection.findChildFiles (juce::File::findFiles, true, "*.xml").size(), 2);
    EXPECT_EQ (h.record (installId)[ids::state].toString(), "completed");

    // The instrument indexes what it finds into its preset-browser library.
    {
        // The block ends this manager's life before libraryText and the uninstall job turn to the
        // same library file.
        kestro::zintra::MDL_Manager::Options options;
        options.patchFileFormat = 0;
        options.instrument = "RoadTrip";
        options.libraryFile = install::mdlLibFileFor ("RoadTrip").getFullPathName();
        // The folder for the library file is made here, so the rebuild does not depend on the
        // install having created it.
        install::mdlLibFileFor ("RoadTrip").getParentDirectory().createDirectory();
        kestro::zintra::MDL_Manager manager (options);
        manager.setFolders ({ patches.getFullPathName(), install::userPatchesFolderFor ("RoadTrip").getFullPathName() });
        manager.rebuildLibrary (nullptr, {});
    }
    // Both names must be in the library before the uninstall. Otherwise the later check that
    // "Night Pads" is absent would also pass on a library that never held it.
    ASSERT_TRUE (libraryText().contains ("Night Pads")) << libraryText();
    ASSERT_TRUE (libraryText().contains ("Keeper"));

    const auto uninstallId = h.addRecord ("uninstall");
    const auto removed = road.runInstall (new backend::PresetPackUninstallJob (&h.store, h.product, uninstallId, h.uninstallListener(), road.service));
    ASSERT_TRUE (removed.wasOk()) << removed.getErrorMessage() << "\n"
                                  << kestro::test::CorvaneConsole::logText();

    EXPECT_FALSE (collection.exists()) << "the pack's presets and its emptied folder are gone";
    EXPECT_TRUE (patches.getChildFile ("Keep/Keeper.xml").existsAsFile());
    // Read again after the uninstall and kept, so that both checks and their messages speak of the
    // same text.
    const auto library = libraryText();
    EXPECT_FALSE (library.contains ("Night Pads")) << library;
    EXPECT_TRUE (library.contains ("Keeper")) << library;
    EXPECT_EQ (h.record (uninstallId)[ids::state].toString(), "completed");
}

TEST (PackInstallRoad, ExpansionPackInstallsThroughItsInstallerAndUninstalls)
{
    InstallRoad road;
    const auto started = road.start();
    ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();
    auto& h = road.h;
    setPack (h.product, "Sound Expansion Packs", "Deep Bass");

    // The object is reference counted: the var made from it below takes it over, so it must not be
    // deleted by hand.
    auto* behaviour = new juce::DynamicObject();
    behaviour->setProperty ("role", "expansion");
    behaviour->setProperty ("pluginName", "RoadTrip");
    // The installed file is looked for under this same name after the install, so the two must
    // change together.
    behaviour->setProperty ("contentFile", "Deep Bass.zlq2");
    behaviour->setProperty ("receipt", "one");
    const auto scratch = h.sandbox.root().getChildFile ("scratch");
    scratch.createDirectory();
    const auto installer = InstallRoad::makeFakeInstaller (scratch, juce::var (behaviour));
    // Stops here if no installer was made, before an empty Setup.exe could travel on into the zip
    // and fail much later, in the install.
    ASSERT_GT (installer.getSize(), 0u);

    // Shipped inside a zip; its installer then runs where it was unpacked.
    const auto zip = scratch.getChildFile ("DeepBass.zip");
    ASSERT_TRUE (kestro::test::ZipBuilder().addFile ("Deep Bass/Setup.exe", installer).writeTo (zip).wasOk());
    juce::MemoryBlock zipBytes;
    zip.loadFileAsData (zipBytes);

    const auto downloaded = road.download ("DeepBass.zip", zipBytes);
    ASSERT_TRUE (downloaded.existsAsFile()) << road.lastDownloadError;

    const auto installId = h.addRecord ("install");
    const auto installed = road.runInstall (new backend::ExpansionPackInstallJob (&h.store, h.product, installId, { downloaded }, h.installListener(), road.service, nullptr));
    ASSERT_TRUE (installed.wasOk()) << installed.getErrorMessage() << "\n"
                                    << kestro::test::CorvaneConsole::logText();

    // The folder is what the store must remember as the installed location; the content file is
    // one level below it and is checked by itself.
    const auto location = h.sandbox.kind ("commonAppData").getChildFile ("Kestro/RoadTrip/Content");
    const auto content = location.getChildFile ("Deep Bass.zlq2");
    EXPECT_TRUE (content.existsAsFile());
    EXPECT_EQ (h.store.getInstalledLocation (h.product.id), location);
    EXPECT_TRUE (install::listReceiptNames (install::receiptsFolder()).isEmpty()) << "the receipt was read and removed";
    EXPECT_FALSE (backend::ExpansionPackInstallJob::getInstallerTempFolder().getChildFile ("pkgs").exists());

    const auto runs = road.installerRuns();
    // This one has to stop the test on failure, since the next line reads the first run and there
    // may be none. It also catches an installer that was run twice.
    ASSERT_EQ (runs.size(), 1);
    EXPECT_EQ (runs[0]["role"].toString(), "expansion");

    const auto uninstallId = h.addRecord ("uninstall");
    const auto removed = road.runInstall (new backend::ExpansionPackUninstallJob (&h.store, h.product, uninstallId, h.uninstallListener(), road.service));
    ASSERT_TRUE (removed.wasOk()) << removed.getErrorMessage() << "\n"
                                  << kestro::test::CorvaneConsole::logText();

    EXPECT_FALSE (content.exists());
    // A default File stands for no location: the uninstall has to clear the stored place as well
    // as delete the content.
    EXPECT_EQ (h.store.getInstalledLocation (h.product.id), juce::File());
    EXPECT_EQ (h.record (uninstallId)[ids::state].toString(), "completed");
}
