/*
 * Checks how a product's tile gets its status, button, texts and menu flags from the stored scan,
 * the jobs, the download records and the disk. A table of cases is turned into real files and
 * state by Fixture, resolved, and compared field by field. The later tests hold the indexed and
 * cached answers (the inventory's index, PresetLibraryCache, TileStateSnapshot and FolderContents)
 * against plain walks of the same data, over random input with fixed seeds so that a failure
 * repeats. Others change a file or a scan between two looks, to pin down when a kept answer may
 * stand and when it must be read again.
 */
#include "app/catalog/ProductTileStateResolver.h"
#include "app/DownloadRecords.h"
#include "backend/StateStore.h"
#include "backend/scanning/PluginScanner.h"
#include "platform/AtomicFile.h"
#include "platform/FileInfo.h"
#include "platform/Folders.h"
#include "shared/CompressedValueTree.h"
#include "shared/ProductFolders.h"
#include "support/Sandbox.h"

#include <functional>

#include <gtest/gtest.h>

using kestro::licensing::ProductDownload;
using kestro::licensing::ProductModel;

namespace
{
// Picks the product makeProduct() builds and the id Fixture puts in its records.
enum class Kind
{
    instrument,
    presetPack,
    expansion
};

// How far an expansion pack's content can be found. With none the product has no location at all
// and can still be installed; withoutContent gives it a folder that lacks the file, which asks for
// a repair. contentIsFolder puts a directory under the content's name, which must count as
// missing.
enum class Location
{
    none,
    withContent,
    withoutContent,
    contentIsFolder
};

// What the download record says. fileMissing lists one file that exists and one that doesn't, so a
// check that stops at the first path would pass it. emptyList is a record with no paths, which the
// table expects to be ready to install.
enum class Download
{
    none,
    complete,
    fileMissing,
    emptyList
};

// State of the instrument's library file. damaged holds the first half of a valid file, so it
// exists but can't be read in full.
enum class Library
{
    none,
    listsPack,
    damaged
};

// One plug-in of the stored scan. The defaults are a plug-in that belongs to the product
// makeProduct() builds, so a case names only what it wants to be different.
struct Match
{
    const char* name = "AlphaSynth";
    const char* version = "1.10"; // nullptr: the identity has no version
    const char* format = "vst3";
    const char* vendor = "Kestro";
};

// One active job record. The product id isn't part of it, because Fixture gives each job the id of
// the case's product.
struct Job
{
    const char* type;
    const char* state;
    const char* id;
    double progress = -2.0; // below -1: the record has no "progress"
};

// Builds a JSON-like object from a braced list, and nests, since a value may itself come from
// object(). The returned juce::var holds the counted reference that keeps the new object alive.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();

    for (const auto& [key, value] : properties)
        o->setProperty (key, value);

    return juce::var (o);
}

/** A stored scan holding these plug-ins. */
juce::var scanOf (juce::Array<juce::var> plugins)
{
    return object ({ { "results", object ({ { "plugins", plugins } }) } });
}

// Makes a Windows download, as findInstallableDownloads() accepts no other system in the tests
// below. A test that needs another system overwrites the field afterwards.
ProductDownload downloadOf (const char* title, const char* filename)
{
    ProductDownload d;
    d.downloadTitle = title;
    d.operatingSystem = "windows";
    d.s3Filename = filename;
    return d;
}

/** One instrument, a preset pack and an expansion pack of one plug-in family. */
ProductModel makeProduct (Kind kind, bool owned)
{
    ProductModel p;
    p.pluginName = "AlphaSynth";
    p.owned = owned;
    // Shows up again in the expected texts, as in "Available: v1.10 - 1.2GB".
    p.downloadSizeText = "1.2GB";

    switch (kind)
    {
        case Kind::instrument:
            p.id = 101;
            p.title = "Alpha";
            p.categories = { ProductModel::categoryInstruments };
            p.version = "1.10";
            p.downloads.add (downloadOf ("Alpha Win", "AlphaSetup.exe"));
            break;
        case Kind::presetPack:
            p.id = 201;
            p.title = "Alpha Presets";
            p.categories = { ProductModel::categoryPresetPacks, "Alpha" };
            p.version = "1.0";
            // The title has to equal the collection that Fixture writes into the library file,
            // because a preset pack counts as installed when the library lists its download title.
            p.downloads.add (downloadOf ("Alpha Presets Vol1", "alpha_presets.zip"));
            break;
        case Kind::expansion:
            p.id = 301;
            p.title = "Alpha Expansion";
            p.categories = { ProductModel::categorySoundExpansionPacks, "Alpha" };
            p.version = "1.0";
            // The content file is named after this download title, so "AlphaExp" goes with the
            // default contentName of a case, "AlphaExp.zlq2".
            p.downloads.add (downloadOf ("AlphaExp", "AlphaExp.zlq2"));
            break;
    }

    return p;
}

/** The set menu flags as short names, in the record's field order. */
juce::String flagsOf (const ProductTileState& s)
{
    // Joins the flags that are set, so one string comparison covers all eight and a failure shows
    // which differ. An installed instrument gives "UN RI DL", and no flags give an empty string.
    // The expected strings must keep the order of this array.
    juce::StringArray f;
    const std::pair<bool, const char*> all[] = { { s.hasReleaseNotes, "RN" }, { s.canUninstall, "UN" }, { s.canReinstall, "RI" }, { s.canDeleteDownload, "DD" }, { s.canAdvancedInstall, "AI" }, { s.canDownload, "DL" }, { s.canLocateContent, "LC" }, { s.canShowContentLocation, "CL" } };

    for (const auto& [set, name] : all)
        if (set)
            f.add (name);

    return f.joinIntoString (" ");
}

// One row of the table: the situation first, then the expected tile. Rows use designated
// initializers, which must follow the order of declaration, so a new field belongs where the rows
// can name it in turn. A field without a default that a row leaves out becomes zero or null.
struct Case
{
    const char* name;
    Kind kind;
    bool owned = true;
    const char* catalogVersion = nullptr; // nullptr: the fixture's
    std::vector<Match> scan = {};
    // Kept apart from scan, because a plug-in can be in the stored scan while its file has gone
    // from the disk, which is the repair case.
    std::vector<const char*> onDisk = {}; // formats whose plug-in file lies in its root
    // Leaves the plug-in file where it is but lists no folder for its format, so the file can't be
    // found through the settings.
    bool noVst3Roots = false;
    std::vector<Job> jobs = {};
    Download download = Download::none;
    Library library = Library::none;
    Location location = Location::none;
    bool inBatch = false;
    bool releaseNotes = false;
    // Replaces the product's plug-in name after it is built. The scan and the library file keep
    // "AlphaSynth", so an empty name here matches neither.
    const char* pluginName = "AlphaSynth";

    // expected
    int status;
    const char* button;
    bool enabled;
    // True expects the busy colour on the button, false the accent colour. "uninstalling" expects
    // the accent colour although a job is running.
    bool busyColour;
    const char* statusText;
    const char* flags;
    // Stays empty for a product queued in the batch, as no job stands behind it yet.
    const char* jobId = "";
    bool update = false;
    // Rows with an active job expect it empty even when the scan holds a version; update is still
    // worked out, as "installing beats update" shows.
    const char* installedVersion = "";

    // expansion packs: the download title and the content file the case puts in the location
    const char* packTitle = "AlphaExp";
    const char* contentName = "AlphaExp.zlq2";
};

// The inner braces are one Match with all its defaults: AlphaSynth 1.10 by Kestro as a VST3.
const std::vector<Match> installed110 = { {} };
const std::vector<const char*> vst3OnDisk = { "vst3" };

// Rows combine situations to show which rule wins. With 1.2 and 1.10 in the scan and 1.11 in the
// catalog, the highest installed version is 1.10, since 10 is above 2 as a number, and 1.11 is
// newer, so the tile offers "Update". Add an installing job to an outdated plug-in and the same
// product shows "Cancel" instead. Progress is cut and not rounded: 42.9 reads "42%".
const std::vector<Case> cases = {
    // instruments: ownership, downloads, installed versions and the plug-in file test
    { .name = "available", .kind = Kind::instrument, .status = 0, .button = "Install", .enabled = true, .busyColour = false, .statusText = "Available: v1.10 - 1.2GB", .flags = "AI DL" },
    { .name = "not owned: demo", .kind = Kind::instrument, .owned = false, .status = 11, .button = "Get Demo", .enabled = true, .busyColour = false, .statusText = "Download the trial", .flags = "DL" },
    { .name = "not owned, downloaded", .kind = Kind::instrument, .owned = false, .download = Download::complete, .status = 3, .button = "Install", .enabled = true, .busyColour = false, .statusText = "Ready to install", .flags = "DD AI" },
    { .name = "download with a missing file", .kind = Kind::instrument, .download = Download::fileMissing, .status = 0, .button = "Install", .enabled = true, .busyColour = false, .statusText = "Available: v1.10 - 1.2GB", .flags = "AI DL" },
    { .name = "download with no files", .kind = Kind::instrument, .download = Download::emptyList, .status = 3, .button = "Install", .enabled = true, .busyColour = false, .statusText = "Ready to install", .flags = "DD AI" },
    { .name = "installed", .kind = Kind::instrument, .scan = installed110, .onDisk = vst3OnDisk, .status = 5, .button = "Installed", .enabled = false, .busyColour = false, .statusText = "Installed: v1.10", .flags = "UN RI DL", .installedVersion = "1.10" },
    { .name = "1.10 is the highest of 1.2 and 1.10, catalog 1.11", .kind = Kind::instrument, .catalogVersion = "1.11", .scan = { { .version = "1.2" }, { .version = "1.10" } }, .onDisk = vst3OnDisk, .status = 9, .button = "Update", .enabled = true, .busyColour = false, .statusText = "Available: v1.11 - 1.2GB", .flags = "UN DL", .update = true, .installedVersion = "1.10" },
    { .name = "not owned never updates", .kind = Kind::instrument, .owned = false, .catalogVersion = "1.11", .scan = { { .version = "1.0" } }, .onDisk = vst3OnDisk, .status = 5, .button = "Installed", .enabled = false, .busyColour = false, .statusText = "Installed: v1.0", .flags = "UN RI DL", .installedVersion = "1.0" },
    { .name = "plug-in file gone", .kind = Kind::instrument, .scan = installed110, .status = 7, .button = "Repair", .enabled = true, .busyColour = false, .statusText = "Cannot locate resources.", .flags = "DL" },
    { .name = "one of two matches on disk", .kind = Kind::instrument, .scan = { { .format = "vst3" }, { .format = "vst2" } }, .onDisk = { "vst2" }, .status = 5, .button = "Installed", .enabled = false, .busyColour = false, .statusText = "Installed: v1.10", .flags = "UN RI DL", .installedVersion = "1.10" },
    { .name = "format without roots", .kind = Kind::instrument, .scan = installed110, .onDisk = vst3OnDisk, .noVst3Roots = true, .status = 7, .button = "Repair", .enabled = true, .busyColour = false, .statusText = "Cannot locate resources.", .flags = "DL" },
    { .name = "match without a version", .kind = Kind::instrument, .scan = { { .version = nullptr } }, .onDisk = vst3OnDisk, .status = 5, .button = "Installed", .enabled = false, .busyColour = false, .statusText = "", .flags = "UN RI DL" },
    { .name = "name differs in case", .kind = Kind::instrument, .scan = { { .name = "alphasynth" } }, .onDisk = vst3OnDisk, .status = 0, .button = "Install", .enabled = true, .busyColour = false, .statusText = "Available: v1.10 - 1.2GB", .flags = "AI DL" },
    { .name = "another maker's plug-in", .kind = Kind::instrument, .scan = { { .vendor = "Other" } }, .onDisk = vst3OnDisk, .status = 0, .button = "Install", .enabled = true, .busyColour = false, .statusText = "Available: v1.10 - 1.2GB", .flags = "AI DL" },
    { .name = "release notes", .kind = Kind::instrument, .releaseNotes = true, .status = 0, .button = "Install", .enabled = true, .busyColour = false, .statusText = "Available: v1.10 - 1.2GB", .flags = "RN AI DL" },

    // jobs come first, in the rules' order
    { .name = "installing beats update", .kind = Kind::instrument, .catalogVersion = "1.11", .scan = installed110, .onDisk = vst3OnDisk, .jobs = { { "install", "installing", "J1", 0.0 } }, .status = 4, .button = "Cancel", .enabled = true, .busyColour = true, .statusText = "Installing: v1.11...", .flags = "", .jobId = "J1", .update = true },
    { .name = "cancelling install", .kind = Kind::instrument, .jobs = { { "install", "cancelling", "J2" } }, .status = 4, .button = "Cancelling", .enabled = false, .busyColour = true, .statusText = "Cancelling install...", .flags = "", .jobId = "J2" },
    { .name = "cancelling download", .kind = Kind::instrument, .jobs = { { "download", "cancelling", "J3" } }, .status = 2, .button = "Cancelling", .enabled = false, .busyColour = true, .statusText = "Cancelling download...", .flags = "", .jobId = "J3" },
    { .name = "cancelling uninstall", .kind = Kind::instrument, .jobs = { { "uninstall", "cancelling", "J4" } }, .status = 1, .button = "Cancelling", .enabled = false, .busyColour = true, .statusText = "Cancelling...", .flags = "", .jobId = "J4" },
    { .name = "downloading 42.9", .kind = Kind::instrument, .jobs = { { "download", "downloading", "J5", 42.9 } }, .status = 2, .button = "Cancel", .enabled = true, .busyColour = true, .statusText = "Download progress: 42%", .flags = "", .jobId = "J5" },
    { .name = "downloading without progress", .kind = Kind::instrument, .jobs = { { "download", "downloading", "J6" } }, .status = 2, .button = "Cancel", .enabled = true, .busyColour = true, .statusText = "Download progress: -1%", .flags = "", .jobId = "J6" },
    { .name = "queued job", .kind = Kind::instrument, .jobs = { { "install", "queued", "Q" } }, .status = 1, .button = "Cancel", .enabled = true, .busyColour = true, .statusText = "Queued...", .flags = "", .jobId = "Q" },
    { .name = "the running job of two", .kind = Kind::instrument, .jobs = { { "download", "queued", "A" }, { "download", "downloading", "B", 5.0 } }, .status = 2, .button = "Cancel", .enabled = true, .busyColour = true, .statusText = "Download progress: 5%", .flags = "", .jobId = "B" },
    { .name = "uninstalling", .kind = Kind::instrument, .scan = installed110, .onDisk = vst3OnDisk, .jobs = { { "uninstall", "uninstalling", "U" } }, .status = 6, .button = "Uninstalling...", .enabled = false, .busyColour = false, .statusText = "", .flags = "", .jobId = "U" },
    { .name = "state texts match exactly", .kind = Kind::instrument, .jobs = { { "install", "Installing", "X" } }, .status = 0, .button = "Install", .enabled = true, .busyColour = false, .statusText = "Available: v1.10 - 1.2GB", .flags = "AI DL" },
    { .name = "failed record left active", .kind = Kind::instrument, .jobs = { { "download", "failed", "F" } }, .status = 0, .button = "Install", .enabled = true, .busyColour = false, .statusText = "Available: v1.10 - 1.2GB", .flags = "AI DL" },
    { .name = "queued in the batch", .kind = Kind::instrument, .inBatch = true, .status = 1, .button = "Cancel", .enabled = true, .busyColour = true, .statusText = "Queued...", .flags = "" },
    { .name = "a job beats the batch", .kind = Kind::instrument, .jobs = { { "download", "downloading", "D", 1.0 } }, .inBatch = true, .status = 2, .button = "Cancel", .enabled = true, .busyColour = true, .statusText = "Download progress: 1%", .flags = "", .jobId = "D" },

    // preset packs: installed by the library file of their instrument
    { .name = "pack in the library", .kind = Kind::presetPack, .scan = installed110, .onDisk = vst3OnDisk, .library = Library::listsPack, .status = 5, .button = "Installed", .enabled = false, .busyColour = false, .statusText = "", .flags = "UN RI DL" },
    { .name = "pack not in the library", .kind = Kind::presetPack, .scan = installed110, .onDisk = vst3OnDisk, .status = 0, .button = "Install", .enabled = true, .busyColour = false, .statusText = "Available: v1.0 - 1.2GB", .flags = "DL" },
    { .name = "pack installed by the library alone", .kind = Kind::presetPack, .library = Library::listsPack, .status = 5, .button = "Installed", .enabled = false, .busyColour = false, .statusText = "", .flags = "UN RI DL" },
    { .name = "pack needs its instrument before ready", .kind = Kind::presetPack, .download = Download::complete, .status = 10, .button = "Install", .enabled = false, .busyColour = false, .statusText = "Requires AlphaSynth", .flags = "" },
    { .name = "pack not owned", .kind = Kind::presetPack, .owned = false, .scan = installed110, .onDisk = vst3OnDisk, .status = 11, .button = "Buy Now", .enabled = true, .busyColour = false, .statusText = "For AlphaSynth", .flags = "" },
    { .name = "pack not owned, downloaded", .kind = Kind::presetPack, .owned = false, .scan = installed110, .onDisk = vst3OnDisk, .download = Download::complete, .status = 3, .button = "Install", .enabled = true, .busyColour = false, .statusText = "Ready to install", .flags = "DD" },
    { .name = "damaged library", .kind = Kind::presetPack, .scan = installed110, .onDisk = vst3OnDisk, .library = Library::damaged, .status = 0, .button = "Install", .enabled = true, .busyColour = false, .statusText = "Available: v1.0 - 1.2GB", .flags = "DL" },
    { .name = "pack in the library, instrument file gone", .kind = Kind::presetPack, .scan = installed110, .library = Library::listsPack, .status = 7, .button = "Repair", .enabled = true, .busyColour = false, .statusText = "Cannot locate resources.", .flags = "DL" },
    { .name = "pack of an instrument without a plug-in name", .kind = Kind::presetPack, .library = Library::listsPack, .pluginName = "", .status = 10, .button = "Install", .enabled = false, .busyColour = false, .statusText = "Requires ", .flags = "" },

    // expansion packs: installed when owned and their content file lies in their location
    { .name = "expansion not located", .kind = Kind::expansion, .scan = installed110, .onDisk = vst3OnDisk, .status = 0, .button = "Install", .enabled = true, .busyColour = false, .statusText = "Available: v1.0 - 1.2GB", .flags = "DL LC" },
    { .name = "expansion not located, downloaded", .kind = Kind::expansion, .scan = installed110, .onDisk = vst3OnDisk, .download = Download::complete, .status = 3, .button = "Install", .enabled = true, .busyColour = false, .statusText = "Ready to install", .flags = "DD LC" },
    { .name = "expansion present", .kind = Kind::expansion, .scan = installed110, .onDisk = vst3OnDisk, .location = Location::withContent, .status = 5, .button = "Installed", .enabled = false, .busyColour = false, .statusText = "", .flags = "UN RI DL CL" },
    { .name = "expansion content deleted", .kind = Kind::expansion, .scan = installed110, .onDisk = vst3OnDisk, .location = Location::withoutContent, .status = 7, .button = "Repair", .enabled = true, .busyColour = false, .statusText = "Cannot locate resources.", .flags = "" },
    { .name = "expansion present, instrument file gone", .kind = Kind::expansion, .scan = installed110, .location = Location::withContent, .status = 7, .button = "Repair", .enabled = true, .busyColour = false, .statusText = "Cannot locate resources.", .flags = "" },
    { .name = "expansion without its instrument", .kind = Kind::expansion, .status = 10, .button = "Install", .enabled = false, .busyColour = false, .statusText = "Requires AlphaSynth", .flags = "LC" },
    { .name = "expansion not owned", .kind = Kind::expansion, .owned = false, .scan = installed110, .onDisk = vst3OnDisk, .location = Location::withContent, .status = 11, .button = "Buy Now", .enabled = true, .busyColour = false, .statusText = "For AlphaSynth", .flags = "" },
    { .name = "expansion busy: no content flags", .kind = Kind::expansion, .scan = installed110, .onDisk = vst3OnDisk, .jobs = { { "download", "downloading", "E", 3.0 } }, .location = Location::withContent, .status = 2, .button = "Cancel", .enabled = true, .busyColour = true, .statusText = "Download progress: 3%", .flags = "", .jobId = "E" },
    { .name = "expansion content is a folder", .kind = Kind::expansion, .scan = installed110, .onDisk = vst3OnDisk, .location = Location::contentIsFolder, .status = 7, .button = "Repair", .enabled = true, .busyColour = false, .statusText = "Cannot locate resources.", .flags = "" },
    { .name = "expansion with a dotted title present", .kind = Kind::expansion, .scan = installed110, .onDisk = vst3OnDisk, .location = Location::withContent, .status = 5, .button = "Installed", .enabled = false, .busyColour = false, .statusText = "", .flags = "UN RI DL CL", .packTitle = "Aurora Pack 1.5", .contentName = "Aurora Pack 1.5.zlq2" },
    { .name = "expansion with a dotted title: the cut name is not its content", .kind = Kind::expansion, .scan = installed110, .onDisk = vst3OnDisk, .location = Location::withContent, .status = 7, .button = "Repair", .enabled = true, .busyColour = false, .statusText = "Cannot locate resources.", .flags = "", .packTitle = "Aurora Pack 1.5", .contentName = "Aurora Pack 1.zlq2" },
    { .name = "expansion titled with its content file", .kind = Kind::expansion, .scan = installed110, .onDisk = vst3OnDisk, .location = Location::withContent, .status = 5, .button = "Installed", .enabled = false, .busyColour = false, .statusText = "", .flags = "UN RI DL CL", .packTitle = "Aurora.zlq2", .contentName = "Aurora.zlq2" },
};

/** The disk and state a case describes, made in the sandbox. */
class Fixture
{
public:
    // Builds everything resolveProductTileState() looks at: plug-in files, state, inventory,
    // library, product and pack folder, in a fresh sandbox per case. No file of one case can
    // therefore decide another.
    explicit Fixture (const Case& c)
    {
        const auto vst3Root = sandbox.root().getChildFile ("roots/vst3");
        const auto vst2Root = sandbox.root().getChildFile ("roots/vst2");
        // Both roots exist in each case, so a plug-in that isn't found is missing itself and not
        // its folder.
        vst3Root.createDirectory();
        vst2Root.createDirectory();

        for (const auto* format : c.onDisk)
        {
            // Any format but "vst3" goes to the VST2 root.
            const auto root = juce::String (format) == "vst3" ? vst3Root : vst2Root;
            const auto file = root.getChildFile ("AlphaSynth").withFileExtension (pluginFileExtension (format));
            // A VST3 is a bundle folder here, a VST2 a single file: both count.
            juce::String (format) == "vst3" ? (void) file.createDirectory() : (void) file.create();
        }

        juce::Array<juce::var> vst3Roots, vst2Roots;
        vst2Roots.add (vst2Root.getFullPathName());
        // With noVst3Roots the "vst3" entry is still written, as an empty list.
        if (! c.noVst3Roots)
            vst3Roots.add (vst3Root.getFullPathName());

        juce::Array<juce::var> active;
        for (const auto& job : c.jobs)
        {
            auto record = object ({ { "jobId", job.id }, { "type", job.type }, { "productId", productId (c.kind) }, { "state", job.state } });
            // Added only when the case gives a progress. Without it the tile text must come out as
            // "Download progress: -1%", which is not the same as a stored 0.
            if (job.progress >= -1.0)
                record.getDynamicObject()->setProperty ("progress", job.progress);
            active.add (record);
        }

        juce::Array<juce::var> downloads;
        if (c.download != Download::none)
        {
            // The file is made for each kind of download, so what differs between the cases is the
            // list of paths in the record.
            const auto file = sandbox.root().getChildFile ("downloads/setup.bin");
            file.create();
            juce::Array<juce::var> paths;
            if (c.download == Download::complete)
                paths.add (file.getFullPathName());
            if (c.download == Download::fileMissing)
                paths.addArray ({ file.getFullPathName(), file.getSiblingFile ("gone.bin").getFullPathName() });
            downloads.add (object ({ { "productId", productId (c.kind) }, { "filePaths", paths } }));
        }

        // The same nesting a stored state has, with just the branches these cases need. The
        // history is there but empty.
        state = object ({ { "settings", object ({ { "scanRoots", object ({ { "vst3", vst3Roots }, { "vst2", vst2Roots } }) } }) },
                          { "jobs", object ({ { "active", active }, { "history", juce::Array<juce::var>() } }) },
                          { "downloads", downloads } });

        juce::Array<juce::var> plugins;
        for (const auto& m : c.scan)
        {
            auto identity = object ({ { "name", m.name }, { "vendor", m.vendor } });
            // Left out completely when null, which tests a missing property and not an empty text.
            if (m.version != nullptr)
                identity.getDynamicObject()->setProperty ("version", m.version);
            // The recorded path leads nowhere on purpose. The file test has to go by the scan
            // roots, the plug-in's name and the extension of its format, or no case could find its
            // file.
            plugins.add (object ({ { "format", m.format }, { "path", "/somewhere" }, { "identity", identity } }));
        }
        inventory.setScanResults (scanOf (plugins), {});

        // The library belongs to "AlphaSynth" whatever pluginName the case sets, so a product with
        // an empty plug-in name must not be matched to it.
        const auto library = getLibraryFile ("AlphaSynth");
        if (c.library != Library::none)
        {
            library.getParentDirectory().createDirectory();
            // The smallest library that can list a pack: a root with one preset that carries the
            // collection's title.
            juce::ValueTree tree ("library"), preset ("preset");
            preset.setProperty ("collection", "Alpha Presets Vol1", nullptr);
            tree.appendChild (preset, nullptr);
            const auto data = kestro::CompressedValueTree::toCompressedData (tree);
            // Half of the compressed data leaves a file that starts properly and breaks off. Such
            // a library must read as one that lists nothing, so the pack is offered for
            // installation again.
            library.replaceWithData (data.getData(), c.library == Library::damaged ? data.getSize() / 2 : data.getSize());
        }

        product = makeProduct (c.kind, c.owned);
        // Set after makeProduct(), which fills in a name of its own.
        product.pluginName = c.pluginName;
        // Element 0 exists because makeProduct() gives each kind one download.
        if (c.kind == Kind::expansion)
            product.downloads.getReference (0).downloadTitle = c.packTitle;
        product.releaseNotes = c.releaseNotes ? "<p>New</p>" : "";
        if (c.catalogVersion != nullptr)
            product.version = c.catalogVersion;

        if (c.location != Location::none)
        {
            // The content's name is given apart from the title so that they can disagree. For
            // "Aurora Pack 1.5" the file is "Aurora Pack 1.5.zlq2"; a file called "Aurora Pack
            // 1.zlq2", where ".5" was taken for an extension, must not count.
            const auto folder = sandbox.root().getChildFile ("packs");
            folder.createDirectory();
            const auto content = folder.getChildFile (c.contentName);
            if (c.location == Location::withContent)
                content.create();
            if (c.location == Location::contentIsFolder)
                content.createDirectory();
            // The location is the folder that holds the content, not the content file itself. It
            // is set even when the folder stays empty.
            product.installedLocation = folder.getFullPathName();
        }
    }

    // Must agree with the ids in makeProduct(). If they differ, the jobs and download records
    // belong to some other product and the job rows fail.
    static int productId (Kind kind) { return kind == Kind::instrument ? 101 : kind == Kind::presetPack ? 201
                                                                                                        : 301; }

    // Declared first, so it is there before the other members and is removed after them.
    kestro::test::Sandbox sandbox;
    ProductModel product;
    PluginInventoryModel inventory;
    juce::var state;
};
} // namespace

// Compares each field of the result with its row, so a rule that gets the status right but a text
// or a flag wrong still fails. The row's name goes into the trace, as all rows share these lines.
TEST (TileStateResolver, RulesInOrder)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Fixture f (c);
        const auto s = resolveProductTileState (f.product, f.inventory, f.state, c.inBatch);

        // Compared as a number because the table holds plain integers.
        EXPECT_EQ ((int) s.status, c.status);
        EXPECT_EQ (s.buttonText, c.button);
        EXPECT_EQ (s.buttonEnabled, c.enabled);
        EXPECT_EQ (s.buttonColour.getARGB(), c.busyColour ? ProductTileState::busyColour : ProductTileState::accentColour);
        EXPECT_EQ (s.statusText, c.statusText);
        EXPECT_EQ (flagsOf (s), c.flags);
        EXPECT_EQ (s.jobId, c.jobId);
        EXPECT_EQ (s.updateAvailable, c.update);
        EXPECT_EQ (s.installedVersion, c.installedVersion);
        EXPECT_EQ (s.product.id, f.product.id);
    }
}

// Before a first scan or a loaded state there is neither an inventory nor a state. The product
// must then look like one that can be installed, and a scan that is mere text must give no
// matches.
TEST (TileStateResolver, VoidInputsResolveQuietly)
{
    kestro::test::Sandbox sandbox;
    const auto s = resolveProductTileState (makeProduct (Kind::instrument, true), {}, juce::var(), false);
    EXPECT_EQ ((int) s.status, ProductTileState::available);
    EXPECT_TRUE (findScanResultsForPlugin ("AlphaSynth", juce::var ("not a scan")).isEmpty());
}

TEST (TileStateResolver, CompareVersions)
{
    // Versions are compared part by part as numbers, so 1.10 is above 1.9. A missing part or one
    // without digits counts as zero: "2.0" equals "2", "1..2" equals "1.0.2" and "a" equals "0".
    // Text after the digits is ignored, so "1a" equals "1", and a leading minus makes a part
    // negative.
    const struct
    {
        const char *a, *b;
        int expected;
    } cases[] = {
        { "", "", 0 },
        { "", "1", -1 },
        { "1", "", 1 },
        { "2.0", "2", 0 },
        { "1.10", "1.9", 1 },
        { "1.9", "1.10", -1 },
        { "1.2.3", "1.2", 1 },
        { "1..2", "1.0.2", 0 },
        { "1a", "1", 0 },
        { "a", "0", 0 },
        { " 2", "1", 1 },
        { "1.-1", "1.0", -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.a) + " vs " + c.b);
        EXPECT_EQ (compareVersions (c.a, c.b), c.expected);
        // Newer means strictly newer: equal versions must not offer an update.
        EXPECT_EQ (isNewerVersion (c.a, c.b), c.expected == 1);
    }
}

// Format names match in their exact case, so "VST3" has no extension while "vst3" has. An unknown
// format gives an empty string and not a null pointer, which the string comparison would tell
// apart.
TEST (TileStateResolver, PluginFileExtensions)
{
    const std::pair<const char*, const char*> cases[] = {
        { "au", "component" }, { "vst2", "so" }, { "vst3", "vst3" }, { "aax", "aaxplugin" }, { "VST3", "" }, { "", "" }, { "lv2", "" }
    };

    for (const auto& [format, extension] : cases)
        EXPECT_STREQ (pluginFileExtension (format), extension) << format;
}

// Takes a snapshot of a store with two products, once whole and once for product 101, and checks
// what is left out and that later changes to the store stay out.
TEST (TileStateResolver, SnapshotHoldsOnlyWhatTheResolverReads)
{
    kestro::test::Sandbox sandbox;
    backend::StateStore store (sandbox.root().getChildFile ("state.kestro"));
    ASSERT_TRUE (store.load().wasOk());

    // Product 101 has a job and no download, 202 has a job and a download. The snapshot for 101
    // must therefore hold one job and no download record.
    store.addActiveJob (object ({ { "jobId", "a" }, { "type", "download" }, { "productId", 101 }, { "state", "downloading" }, { "progress", 10.0 } }));
    store.addActiveJob (object ({ { "jobId", "b" }, { "type", "install" }, { "productId", 202 }, { "state", "queued" } }));
    store.recordDownload (object ({ { "productId", 202 }, { "filePaths", juce::Array<juce::var>() } }));

    // The snapshots themselves are temporaries. The copied juce::var keeps its own reference to
    // the state, so it outlives them.
    const auto all = takeTileStateSnapshot (store).getState();
    const auto one = takeTileStateSnapshot (store, 101).getState();

    EXPECT_EQ (all["jobs"]["active"].size(), 2);
    EXPECT_EQ (all["downloads"].size(), 1);
    EXPECT_EQ (one["jobs"]["active"].size(), 1);
    EXPECT_EQ (one["downloads"].size(), 0);
    // The test sets no roots, so these come with the store itself.
    EXPECT_TRUE (all["settings"]["scanRoots"].isObject());
    EXPECT_FALSE (all.hasProperty ("scans"));

    // A copy: the job thread's later writes never show through.
    store.updateJob ("a", object ({ { "progress", 90.0 } }));
    // Still 10 after the store's job went to 90, and the tile text below is made from the same
    // copy.
    EXPECT_EQ ((double) one["jobs"]["active"][0]["progress"], 10.0);
    EXPECT_EQ (resolveProductTileState (makeProduct (Kind::instrument, true), {}, one, false).statusText, "Download progress: 10%");
}

// Checks which download record counts as complete for product 7, with real files behind the paths.
TEST (DownloadRecords, CompletedDownload)
{
    kestro::test::Sandbox sandbox;
    const auto present = sandbox.root().getChildFile ("a.exe");
    const auto folder = sandbox.root().getChildFile ("folder.exe");
    present.create();
    folder.createDirectory();

    const auto entry = [] (juce::var id, juce::Array<juce::var> paths)
    { return object ({ { "productId", id }, { "filePaths", paths } }); };
    const auto stateWith = [] (juce::var downloads)
    { return object ({ { "downloads", downloads } }); };
    // One path to an existing file, one to a folder and one to nothing.
    const juce::var p = present.getFullPathName(), dir = folder.getFullPathName(), gone = present.getSiblingFile ("gone").getFullPathName();

    // The first record for the product decides: if it misses a file, a complete record further on
    // doesn't help. An id stored as the text "7" matches the number 7, an empty list counts as
    // complete, and a folder or a relative path doesn't count as a file that is present.
    const struct
    {
        const char* name;
        juce::var state;
        bool complete;
    } cases[] = {
        { "not an object", juce::var ("x"), false },
        { "no downloads", object ({}), false },
        { "downloads not an array", stateWith ("x"), false },
        { "all files present", stateWith (juce::Array<juce::var> { entry (7, { p }) }), true },
        { "id as text", stateWith (juce::Array<juce::var> { entry ("7", { p }) }), true },
        { "empty list", stateWith (juce::Array<juce::var> { entry (7, {}) }), true },
        { "a folder", stateWith (juce::Array<juce::var> { entry (7, { dir }) }), false },
        { "a relative path", stateWith (juce::Array<juce::var> { entry (7, { "a.exe" }) }), false },
        { "first entry incomplete, second complete", stateWith (juce::Array<juce::var> { entry (7, { p, gone }), entry (7, { p }) }), false },
        { "another product's", stateWith (juce::Array<juce::var> { entry (8, { p }) }), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (findCompletedDownload (c.state, 7).isObject(), c.complete) << c.name;
}

// The system and the extension are both matched in exact case, so "Setup.EXE" and "Windows" are
// turned down. The last extension counts, which makes "a.tar.gz" a "gz" file and no match.
TEST (DownloadRecords, InstallableDownloads)
{
    const struct
    {
        const char* filename;
        const char* os;
        bool qualifies;
    } cases[] = {
        { "Setup.exe", "windows", true },
        { "Setup.EXE", "windows", false },
        { "p.zip", "windows", true },
        { "c.zlq2", "windows", true },
        { "noext", "windows", false },
        { "a.tar.gz", "windows", false },
        { "Setup.exe", "Windows", false },
        { "Setup.exe", "mac", false },
    };

    for (const auto& c : cases)
    {
        ProductModel product;
        product.downloads.add (downloadOf ("t", c.filename));
        // downloadOf() always says "windows", so the system of the row is written over it.
        product.downloads.getReference (0).operatingSystem = c.os;
        EXPECT_EQ (findInstallableDownloads (product).size(), c.qualifies ? 1 : 0) << c.filename << " " << c.os;
    }
}

namespace
{
/** A library of these collection titles; a title starting with "#" is stored as its number. */
void writeLibrary (const juce::File& file, const juce::StringArray& titles)
{
    juce::ValueTree tree ("library");

    // "#7" is stored as the number 7 and "7" as text, so a library can hold the same title in two
    // types. A lookup by text has to treat both just as a search of the tree does.
    for (const auto& t : titles)
        tree.appendChild (juce::ValueTree ("preset", { { "collection", t.startsWith ("#") ? juce::var (t.substring (1).getIntValue()) : juce::var (t) } }), nullptr);

    const auto data = kestro::CompressedValueTree::toCompressedData (tree);
    // Made here because a fresh sandbox may lack the folders above the library.
    file.getParentDirectory().createDirectory();
    file.replaceWithData (data.getData(), data.getSize());
}

/** What the resolver did before it kept libraries: read and search the file each time. */
bool listedByReading (const juce::File& file, const juce::String& title)
{
    // Serves as the reference for the cache: no memory, so it can't be out of date. A missing file
    // or a folder under that name answers false before anything is read.
    return file.existsAsFile() && kestro::loadGzippedValueTree (file).getChildWithProperty ("collection", title).isValid();
}

/** A random scan over a few names, vendors and formats, with elements that are not plug-ins. */
juce::var randomScan (juce::Random& random, const juce::StringArray& names)
{
    // Differs in case and includes an empty vendor, so the check of the maker is put to the test
    // along with the name.
    const char* const vendors[] = { "Kestro", "kestro", "Other", "" };
    const char* const formats[] = { "vst3", "vst2", "VST3", "aax", "au", "" };
    juce::Array<juce::var> plugins;

    // Gives between 0 and 39 elements, counting down.
    for (int i = random.nextInt (40); --i >= 0;)
    {
        // Three draws out of ten make an element that can't be matched: a plain text, an entry
        // whose identity is text, and an identity without a name. The continue statements go on to
        // the next element and skip the regular entry below.
        switch (random.nextInt (10))
        {
            case 0:
                plugins.add ("not an object");
                continue;
            case 1:
                plugins.add (object ({ { "format", "vst3" }, { "identity", "not an object" } }));
                continue;
            case 2:
                plugins.add (object ({ { "format", "vst3" }, { "identity", object ({ { "vendor", "Kestro" } }) } }));
                continue;
            default:
                break;
        }

        auto identity = object ({ { "name", names[random.nextInt (names.size())] }, { "vendor", vendors[random.nextInt (4)] }, { "version", "1." + juce::String (random.nextInt (12)) } });
        // One entry in four also has a bundle id, drawn without regard to the vendor, so the two
        // can point to different makers.
        if (random.nextInt (4) == 0)
            identity.getDynamicObject()->setProperty ("ids", object ({ { "aaxBundleId", random.nextBool() ? "com.kestro.x" : "org.other" } }));
        plugins.add (object ({ { "format", formats[random.nextInt (6)] }, { "path", "/p" + juce::String (i) }, { "identity", identity } }));
    }

    // One scan in eight is replaced by plain text, and the plug-ins built above are dropped.
    return random.nextInt (8) == 0 ? juce::var ("no scan") : scanOf (plugins);
}

juce::String idsOf (const juce::Array<juce::var>& elements)
{
    // Uses the addresses of the objects, so two lists are equal only if they hold the same
    // elements in the same order. Entries that merely look alike don't pass.
    juce::StringArray ids;
    for (const auto& e : elements)
        ids.add (juce::String::toHexString ((juce::pointer_sized_int) e.getObject()));
    return ids.joinIntoString (" ");
}
} // namespace

// The inventory answers findOwnPlugins() from an index, and findScanResultsForPlugin() walks the
// scan. For the same scan both must give the same elements, also after the scan has changed.
TEST (TileStateResolver, ScanIndexAnswersAsTheWalkOfTheScan)
{
    // Names that could be confused: two that differ in case, an empty one, and one that looks like
    // a number.
    const juce::StringArray names { "AlphaSynth", "alphasynth", "Beta", "", "7" };
    // The fixed seed makes each run go through the same 200 rounds, so the round in the trace is
    // enough to find a failure again.
    juce::Random random (35);
    PluginInventoryModel inventory;

    const auto compare = [&]
    {
        // A fatal assertion leaves just this lambda, so the test goes on with the next round.
        for (const auto& name : names)
            ASSERT_EQ (idsOf (inventory.findOwnPlugins (name)), idsOf (findScanResultsForPlugin (name, inventory.getLatestScan()))) << name;
    };

    for (int round = 0; round < 200; ++round)
    {
        SCOPED_TRACE (round);

        // Scans arrive through the model whole, or the one held loses a plug-in in place (as the
        // store's does on an uninstall) and is given to the model again.
        if (random.nextBool())
        {
            inventory.setScanResults (randomScan (random, names), {});
        }
        else
        {
            // Changes the scan the model holds, as a juce::var shares its array with its copies.
            // Without a scan or with an empty one there is nothing to remove.
            if (auto* plugins = inventory.getLatestScan()["results"]["plugins"].getArray(); plugins != nullptr && ! plugins->isEmpty())
                plugins->remove (random.nextInt (plugins->size()));

            // Gives back the very object the model already has. An index that is rebuilt only for
            // a different object would still list the plug-in just removed.
            inventory.setScanResults (inventory.getLatestScan(), {});
        }

        compare();
    }
}

TEST (TileStateResolver, AScanGivenBetweenRefreshesIsSeen)
{
    kestro::test::Sandbox sandbox;
    const auto product = makeProduct (Kind::instrument, true);
    // The extra brackets make this a variable; without them it would declare a function.
    const TileStateSnapshot snapshot ((juce::var()));
    PluginInventoryModel inventory;

    const auto alpha = [] (const char* version)
    { return object ({ { "format", "vst3" }, { "path", "/p" }, { "identity", object ({ { "name", "AlphaSynth" }, { "vendor", "Kestro" }, { "version", version } }) } }); };

    // Each scan is a new one given to the same inventory, as the scan and the installs give it.
    const struct
    {
        const char* name;
        juce::var scan;
        bool installed, update;
    } cases[] = {
        { "older found", scanOf ({ alpha ("1.2") }), true, true },
        { "current found", scanOf ({ alpha ("1.10") }), true, false },
        { "gone", scanOf ({}), false, false },
        { "found again", scanOf ({ alpha ("1.2") }), true, true },
        { "no scan", {}, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        inventory.setScanResults (c.scan, {});
        const auto s = resolveProductTileState (product, inventory, snapshot, false);
        // The snapshot has no scan roots, so the plug-in's file can't be found. The test therefore
        // asks only that the tile is no longer "available", which is enough to show that the scan
        // was seen.
        EXPECT_EQ (s.status != ProductTileState::available, c.installed);
        EXPECT_EQ (s.updateAvailable, c.update);
    }
}

// Tests what the cache takes for a change. It asks about title "B" after each step and expects
// either the kept answer or that of a fresh read.
TEST (TileStateResolver, PresetLibraryReadAgainOnlyWhenItsFileChanges)
{
    kestro::test::Sandbox sandbox;
    const auto file = getLibraryFile ("AlphaSynth");
    // A fixed time to count from, so that a row decides exactly whether the file looks older,
    // newer or the same.
    const juce::Time start (1700000000000);

    const auto write = [&] (const juce::StringArray& titles, int seconds)
    {
        writeLibrary (file, titles);
        // Comes after the write, which sets the time to the present.
        file.setLastModificationTime (start + juce::RelativeTime::seconds (seconds));
    };

    // "same size and time": rewritten in place with its time put back, which the cache can't
    // tell from no change, so the answer read before stays.
    const struct
    {
        const char* name;
        std::function<void()> change;
        bool listsB;
    } cases[] = {
        { "unchanged", [] {}, true },
        { "same size and time", [&]
          { write ({ "A", "X", "C" }, 0); },
          true },
        { "same size, newer", [&]
          { write ({ "A", "Y", "C" }, 2); },
          false },
        { "larger", [&]
          { write ({ "A", "B", "C", "D" }, 2); },
          true },
        { "damaged", [&]
          { file.replaceWithText ("not a library"); },
          false },
        { "deleted", [&]
          { file.deleteFile(); },
          false },
        { "written again", [&]
          { write ({ "B" }, 4); },
          true },
        { "a folder", [&]
          { file.deleteFile(); file.createDirectory(); },
          false },
    };

    // The file the first row reads. It has to be written before its size is taken.
    write ({ "A", "B", "C" }, 0);
    const auto size = file.getSize();
    PresetLibraryCache libraries;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.change();
        // The file is compressed, so equal title lengths don't by themselves promise an equal
        // size. If it differed, these rows would no longer test what they are named for, hence the
        // fatal assertion.
        if (juce::String (c.name).startsWith ("same size"))
            ASSERT_EQ (file.getSize(), size);
        EXPECT_EQ (libraries.listsCollection (file, "B"), c.listsB);
    }
}

// Writes 150 random libraries over the same file and compares the cache with a fresh read for each
// title in the pool.
TEST (TileStateResolver, PresetLibraryCacheAnswersAsReadingTheFile)
{
    kestro::test::Sandbox sandbox;
    const auto file = getLibraryFile ("AlphaSynth");
    // Holds titles that differ in case or by a space, an empty one, one outside ASCII, and numbers
    // stored both as a number and as text.
    const juce::StringArray pool { "Vol1", "vol1", "Vol 1", "", "#7", "7", "Ü", "#0", "0" };
    juce::Random random (3535);
    PresetLibraryCache libraries;

    for (int round = 0; round < 150; ++round)
    {
        SCOPED_TRACE (round);

        juce::StringArray titles;
        // Draws up to five titles, with repeats, or none, which leaves an empty library.
        for (int i = random.nextInt (6); --i >= 0;)
            titles.add (pool[random.nextInt (pool.size())]);

        // Each write is a change the cache sees: another size, or a later time.
        writeLibrary (file, titles);
        // Moves the time on by one second per round, since two libraries may well have the same
        // size.
        file.setLastModificationTime (juce::Time (1700000000000 + round * 1000));

        // The "#" is only a mark for writeLibrary() and is taken off before asking, so "#7" and
        // "7" ask the same question. Which of them was written decides whether a number or a text
        // is in the file.
        for (auto title : pool)
            ASSERT_EQ (libraries.listsCollection (file, title.trimCharactersAtStart ("#")), listedByReading (file, title.trimCharactersAtStart ("#"))) << title;
    }
}

// Changes the library's file, its folders and its links between refreshes. The cache gets a look
// number with each question, and the answer must always equal a fresh read of the path.
TEST (TileStateResolver, APresetLibraryChangedBetweenRefreshesIsSeenByTheNext)
{
    kestro::test::Sandbox sandbox;
    PresetLibraryCache libraries;
    const auto userAppData = kestro::platform::folder (kestro::platform::FolderKind::userAppData);
    const auto file = libraries.libraryFileFor ("AlphaSynth", userAppData);
    // The library lies two levels below its instrument's folder. The steps below rename or replace
    // each of these levels and not just the file.
    const auto data = file.getParentDirectory();
    const auto instrument = data.getParentDirectory();
    const auto elsewhere = userAppData.getSiblingFile ("elsewhere");

    // Each step is one refresh: a look of its own, asked twice as an instrument's packs would.
    const struct
    {
        const char* name;
        std::function<void()> change;
    } steps[] = {
        { "no library yet", [] {} },
        { "installed", [&]
          { writeLibrary (file, { "A", "B" }); } },
        { "nothing", [] {} },
        { "rewritten in place, same size", [&]
          {
             writeLibrary (file, { "A", "C" });
             // The size stays the same, so the time is moved on by two seconds to make the change
             // visible.
             file.setLastModificationTime (file.getLastModificationTime() + juce::RelativeTime::seconds (2)); } },
        { "a second name made beside it", [&]
          { ASSERT_TRUE (kestro::platform::replaceWithHardLink (file, file.getSiblingFile ("second.kestro")).wasOk()); } },
        { "rewritten in place through its second name", [&]
          {
             const auto second = file.getSiblingFile ("second.kestro");
             juce::ValueTree library ("library");
             library.appendChild (juce::ValueTree ("preset", { { "collection", "B" } }), nullptr);
             const auto data = kestro::CompressedValueTree::toCompressedData (library);
             {
                 // The stream opens an existing file at its end, so it goes back to the start and
                 // cuts the old content before writing. Writing into the file keeps both names on
                 // the same content, while putting a new file in its place would part them. The
                 // block closes the stream before the time is set below.
                 juce::FileOutputStream out (second);
                 ASSERT_TRUE (out.openedOk() && out.setPosition (0) && out.truncate().wasOk() && out.write (data.getData(), data.getSize()));
             }
             second.setLastModificationTime (second.getLastModificationTime() + juce::RelativeTime::seconds (2)); } },
        { "its instrument's folder renamed away", [&]
          { instrument.moveFileTo (instrument.getSiblingFile ("Old")); } },
        { "another written where it was", [&]
          { writeLibrary (file, { "B" }); } },
        { "its folder replaced by a link", [&]
          {
             // Another size: a file written in the same tick of the clock has the same time.
             writeLibrary (elsewhere.getChildFile ("Zintra_md_lib.kestro"), { "A", "A", "A" });
             // The real folder has to go first, as the link takes its name. From then on the
             // library's path leads to a file in another folder.
             data.deleteRecursively();
             kestro::platform::FileInfo::createSymbolicLink (data, elsewhere.getFullPathName()); } },
        { "the linked library rewritten", [&]
          {
             writeLibrary (elsewhere.getChildFile ("Zintra_md_lib.kestro"), { "B", "C" });
             // Four seconds ahead of the clock, so the time differs from that of the library read
             // before, however fast the steps run.
             elsewhere.getChildFile ("Zintra_md_lib.kestro").setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (4)); } },
        { "the link gone", [&]
          { kestro::platform::FileInfo::removeName (data); } },
    };

    // Stands for one refresh. Questions with the same number belong to the same look and may share
    // what it found; a new number calls for a new check.
    juce::uint64 look = 100;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        step.change();
        ++look;

        // The first pass may read the file and the second gets what was kept. Both are compared,
        // so an answer that is right once and wrong when repeated is caught.
        for (int ask = 0; ask < 2; ++ask)
            for (const auto* title : { "A", "B", "C" })
                EXPECT_EQ (libraries.listsCollection (file, title, look), listedByReading (file, title)) << title;
    }
}

namespace
{
/** What the resolver did before the snapshot expanded the roots: expand them for each match. */
bool pluginFileOnDiskByWalking (const juce::var& match, const juce::var& scanRoots)
{
    // Serves as the reference for TileStateSnapshot::isPluginFileOnDisk(). It expands the roots
    // anew for each match and stops at the first root that has the file.
    const auto format = match["format"].toString();
    // The format must not be empty, because a juce::Identifier can't be made from an empty string.
    // Roots that aren't an object or a list leave a null pointer and the answer false.
    const auto* roots = scanRoots.isObject() && format.isNotEmpty() ? scanRoots.getProperty (juce::Identifier (format), {}).getArray() : nullptr;

    // A root that can't be expanded or a name that can't be a child comes back as an empty File
    // and is passed over. exists() accepts a file as well as a folder, since a plug-in may be
    // either.
    if (roots != nullptr)
        for (const auto& text : *roots)
            if (const auto root = backend::PluginScanner::expandRootPath (text.toString()); root != juce::File())
                if (const auto named = kestro::platform::childNamed (root, match["identity"]["name"].toString()); named != juce::File())
                    if (named.withFileExtension (pluginFileExtension (format)).exists())
                        return true;

    return false;
}

/** A random state over a few products: active jobs and download records of every shape the
    walks look at, and scan roots that exist, don't, or are not roots at all. */
juce::var randomState (juce::Random& random, const juce::File& root)
{
    // Ids run from 0 to 3, mostly as numbers, sometimes as text such as "2" that has to match the
    // number, and now and then as "x".
    const auto productIdOf = [&]() -> juce::var
    {
        switch (random.nextInt (6))
        {
            case 0:
                return juce::String (random.nextInt (4));
            case 1:
                return "x";
            default:
                return random.nextInt (4);
        }
    };

    const char* const jobStates[] = { "queued", "downloading", "installing", "cancelling" };
    juce::Array<juce::var> active, downloads;

    // Up to seven jobs, few ids and four states, so several jobs often compete for one product and
    // the choice of the current one is tested. Some elements are no objects, and some have no
    // product id.
    for (int i = random.nextInt (8); --i >= 0;)
    {
        if (random.nextInt (8) == 0)
            active.add ("not an object");
        else if (random.nextInt (8) == 0)
            active.add (object ({ { "jobId", "j" + juce::String (i) }, { "state", "queued" } }));
        else
            active.add (object ({ { "jobId", "j" + juce::String (i) }, { "type", "download" }, { "productId", productIdOf() }, { "state", jobStates[random.nextInt (4)] } }));
    }

    const juce::var present = root.getChildFile ("present.exe").getFullPathName(), gone = root.getChildFile ("gone.exe").getFullPathName(),
                    folder = root.getFullPathName();

    for (int i = random.nextInt (8); --i >= 0;)
    {
        juce::Array<juce::var> paths;
        // Up to two paths per record, mostly the file that exists. The others are a missing file,
        // a folder and a relative path, so a record can fail for each of these reasons.
        for (int p = random.nextInt (3); --p >= 0;)
            paths.add (random.nextInt (5) == 0 ? gone : random.nextInt (6) == 0 ? folder
                                                    : random.nextInt (6) == 0   ? juce::var ("a.exe")
                                                                                : present);

        // One shape in six each for plain text, a path list that is no list, and a record without
        // a product id. The rest are regular records.
        switch (random.nextInt (6))
        {
            case 0:
                downloads.add ("not an object");
                break;
            case 1:
                downloads.add (object ({ { "productId", productIdOf() }, { "filePaths", "not a list" } }));
                break;
            case 2:
                downloads.add (object ({ { "filePaths", paths } }));
                break;
            default:
                downloads.add (object ({ { "productId", productIdOf() }, { "filePaths", paths } }));
                break;
        }
    }

    // An existing root, a missing one, a relative one, and one that starts from the home folder
    // and has to be expanded.
    const juce::var roots[] = { root.getChildFile ("vst3").getFullPathName(), root.getChildFile ("missing").getFullPathName(), "relative", "~/vst3" };
    auto scanRoots = object ({});
    for (const auto* format : { "vst3", "vst2", "au" })
    {
        // One format in four is missing from the roots altogether, which is different from an
        // empty list.
        if (random.nextInt (4) == 0)
            continue;

        juce::Array<juce::var> list;
        for (int r = random.nextInt (3); --r >= 0;)
            list.add (roots[random.nextInt (4)]);

        scanRoots.getDynamicObject()->setProperty (format, random.nextInt (6) == 0 ? juce::var ("not a list") : juce::var (list));
    }

    auto state = object ({ { "jobs", object ({ { "active", active } }) }, { "downloads", downloads } });
    // One state in six has no settings, and of the others one in eight has text where the roots
    // should be.
    if (random.nextInt (6) != 0)
        state.getDynamicObject()->setProperty ("settings", object ({ { "scanRoots", random.nextInt (8) == 0 ? juce::var ("x") : scanRoots } }));

    return state;
}
} // namespace

// A snapshot sorts the state once and then answers from that. Over 300 random states its jobs,
// download records and plug-in file checks must equal those of the plain walks.
TEST (TileStateResolver, SnapshotAnswersAsTheWalksOfTheState)
{
    kestro::test::Sandbox sandbox;
    const auto root = sandbox.root();
    root.getChildFile ("present.exe").create();

    // Plug-in files in the roots, some of them under the home folder's root.
    for (const auto& folder : { root.getChildFile ("vst3"), kestro::platform::folder (kestro::platform::FolderKind::home).getChildFile ("vst3") })
    {
        folder.createDirectory();
        // The files fit the extensions of "vst3" and "vst2", so both formats can be found. No file
        // is made for "au" or for the name Gamma.
        folder.getChildFile ("AlphaSynth.vst3").create();
        folder.getChildFile ("Beta.so").create();
    }

    const juce::StringArray names { "AlphaSynth", "Beta", "Gamma", "" };
    juce::Random random (3535);

    for (int round = 0; round < 300; ++round)
    {
        SCOPED_TRACE (round);
        const auto state = randomState (random, root);
        // One snapshot looks at the files itself, and the other, built on the same state, takes
        // them from folder listings. Both are held against the walks.
        const TileStateSnapshot snapshot (state);
        FolderContents folders;
        const TileStateSnapshot listed (state, &folders);

        // Reaches one beyond the written ids on both sides, so -1 and 4 also test products without
        // records.
        for (int id = -1; id < 5; ++id)
        {
            SCOPED_TRACE (id);
            const auto job = backend::selectCurrentJob (backend::findActiveJobsForProduct (state, id));
            // Compares addresses: among several jobs for a product it must be the same record, not
            // one that looks like it.
            EXPECT_EQ (snapshot.getCurrentJob (id).getObject(), job.getObject());

            ProductTileState fromSnapshot, fromWalk;
            // Compares the outcome and not the record, because the snapshot's record and the
            // walk's completed download needn't be the same thing when a file is missing.
            EXPECT_EQ (fromSnapshot.setReadyToInstall (snapshot.getDownloadRecord (id)), fromWalk.setReadyToInstall (findCompletedDownload (state, id)));

            ProductTileState fromListings;
            const auto record = listed.getDownloadRecord (id);
            // The same question with the files looked up in the listings and handed in as a second
            // argument.
            EXPECT_EQ (fromListings.setReadyToInstall (record, listed.areDownloadedFilesPresent (record)), fromWalk.status == ProductTileState::readyToInstall);
        }

        const auto scan = randomScan (random, names);
        // A scan that is plain text has no list and is skipped. The elements that aren't plug-ins
        // are kept in, as they too must give the same answer on both sides.
        if (const auto* plugins = scan["results"]["plugins"].getArray())
            for (const auto& match : *plugins)
            {
                EXPECT_EQ (snapshot.isPluginFileOnDisk (match), pluginFileOnDiskByWalking (match, state["settings"]["scanRoots"]))
                    << juce::JSON::toString (match, true);
            }
    }
}

TEST (TileStateResolver, ASnapshotLooksAtEachPluginFileOnceAndTheNextOneAgain)
{
    kestro::test::Sandbox sandbox;
    const auto folder = sandbox.root().getChildFile ("vst3");
    folder.createDirectory();
    const auto file = folder.getChildFile ("AlphaSynth.vst3");
    file.create();

    const auto state = object ({ { "settings", object ({ { "scanRoots", object ({ { "vst3", juce::Array<juce::var> { folder.getFullPathName() } } }) } }) } });
    const auto match = object ({ { "format", "vst3" }, { "path", "/p" }, { "identity", object ({ { "name", "AlphaSynth" } }) } });
    // A different object with another path but the same format and name, as a pack's instrument
    // would be. It has to share the answer already found.
    const auto pack = object ({ { "format", "vst3" }, { "path", "/q" }, { "identity", object ({ { "name", "AlphaSynth" } }) } });

    // One refresh is one moment: the instrument's packs get the instrument's answer.
    const TileStateSnapshot refresh (state);
    // This first question is what makes the snapshot keep an answer. Without it the deletion below
    // would be seen.
    EXPECT_TRUE (refresh.isPluginFileOnDisk (match));
    ASSERT_TRUE (file.deleteFile());
    // Still true with the file gone, as the snapshot keeps to its first look.
    EXPECT_TRUE (refresh.isPluginFileOnDisk (pack));

    // A new snapshot keeps nothing from the one before and finds the file missing.
    EXPECT_FALSE (TileStateSnapshot (state).isPluginFileOnDisk (match));
}

// FolderContents answers from lists of folder contents instead of asking the disk for each file.
// Random changes to the disk must leave a snapshot with listings and one without in agreement.
TEST (TileStateResolver, FolderListingsAnswerAsEachFileLookedAt)
{
    kestro::test::Sandbox sandbox;
    const auto root = sandbox.root();
    const juce::File roots[] = { root.getChildFile ("vst3"), root.getChildFile ("other") };
    const auto packs = root.getChildFile ("packs");
    const auto elsewhere = root.getChildFile ("elsewhere");
    // Creating the file also creates its folder. It is the target of the working links made below.
    elsewhere.getChildFile ("file").create();

    // The second root serves both formats, so one folder is asked about for two kinds of plug-in.
    const auto state = object ({ { "settings", object ({ { "scanRoots", object ({ { "vst3", juce::Array<juce::var> { roots[0].getFullPathName(), roots[1].getFullPathName() } }, { "clap", juce::Array<juce::var> { roots[1].getFullPathName() } } }) } }) } });

    // Names whose file names File::withFileExtension makes odd: dots, and none left at all.
    const juce::StringArray pluginNames { "AlphaSynth", "a.b", ".x", "...x", "Beta" };
    // Titles with a dot, with the content's own extension, and two from which no ordinary file
    // name can be made.
    const juce::StringArray packTitles { "Expansion 1", "Pack 1.5", "Ready.zlq2", "..", "" };
    // The same folder with and without a closing slash, a relative path, and a folder that doesn't
    // exist.
    const juce::StringArray locations { packs.getFullPathName(), packs.getFullPathName() + "/", "packs", root.getChildFile ("missing").getFullPathName() };

    // Every shape a name can take on the disk, or none.
    const auto reshape = [&] (juce::Random& random, const juce::File& path)
    {
        path.getParentDirectory().createDirectory();
        // Whatever has the name now is removed first, as a folder needs a recursive delete and the
        // new shape needs the name free.
        kestro::platform::FileInfo::of (path).isFolder ? path.deleteRecursively() : path.deleteFile();

        // The shapes are a file, a folder, a link to an existing file, a link to nothing, and no
        // entry at all. The two links tell apart a listing that only knows the name from a look
        // that follows it to its target.
        switch (random.nextInt (5))
        {
            case 0:
                path.create();
                break;
            case 1:
                path.createDirectory();
                break;
            case 2:
                kestro::platform::FileInfo::createSymbolicLink (path, elsewhere.getChildFile ("file").getFullPathName());
                break;
            case 3:
                kestro::platform::FileInfo::createSymbolicLink (path, elsewhere.getChildFile ("gone").getFullPathName());
                break;
            default:
                break;
        }
    };

    // Builds just what hasExpansionContent() is tested with: the category, a download title and a
    // location.
    const auto expansion = [] (const juce::String& title, const juce::String& location)
    {
        ProductModel p;
        p.categories = { ProductModel::categorySoundExpansionPacks, "AlphaSynth" };
        p.downloads.add (downloadOf (title.toRawUTF8(), "x.zlq2"));
        p.installedLocation = location;
        return p;
    };

    // Listings read just after a change are read again on each refresh; with no wait to settle,
    // a listing is kept as long as its folder's stamp is unchanged.
    const struct
    {
        const char* name;
        juce::int64 settleNs;
        // In the second mode a pause before each round's changes gives the folder a later time
        // than the listing kept. Without it, two changes within one tick of the clock would look
        // like one.
        int pauseMs;
    } modes[] = { { "listings read again", FolderContents::defaultSettleNs, 0 }, { "listings kept", 0, 25 } };

    for (const auto& mode : modes)
    {
        SCOPED_TRACE (mode.name);
        // Lives through all rounds of a mode, while the snapshots are made anew, so a listing from
        // an earlier round is there to go out of date.
        FolderContents contents (mode.settleNs);
        // Both modes start from the same seed and so go through the same sequence of changes.
        juce::Random random (3536);

        for (int round = 0; round < 40; ++round)
        {
            SCOPED_TRACE (round);
            juce::Thread::sleep (mode.pauseMs);

            // Between none and three changes. A round with none checks that kept listings still
            // give the right answer.
            for (int change = random.nextInt (4); --change >= 0;)
            {
                if (random.nextBool())
                {
                    const auto name = pluginNames[random.nextInt (pluginNames.size())];
                    const auto& folder = roots[random.nextInt (2)];
                    // Names the file the way the lookup does, including what becomes of dots:
                    // "a.b" with "vst3" turns into "a.vst3".
                    const auto path = kestro::platform::childNamed (folder, name).withFileExtension (random.nextBool() ? "vst3" : "");

                    // "...x" with no extension names the folder's parent: left alone.
                    if (path.getParentDirectory() == folder)
                        reshape (random, path);
                }
                else if (const auto fileName = kestro::install::expansionContentFileName (packTitles[random.nextInt (3)]); fileName.isNotEmpty())
                {
                    reshape (random, packs.getChildFile (fileName));
                }
            }

            // Both are made after the changes and before the next ones, so they describe the same
            // disk.
            const TileStateSnapshot listed (state, &contents), looked (state);

            for (const auto* format : { "vst3", "clap" })
                for (const auto& name : pluginNames)
                {
                    const auto match = object ({ { "format", format }, { "path", "/p" }, { "identity", object ({ { "name", name } }) } });
                    // Compares the two snapshots with each other and not with a fixed answer,
                    // since the random changes decide which files are there.
                    EXPECT_EQ (listed.isPluginFileOnDisk (match), looked.isPluginFileOnDisk (match)) << format << " " << name;
                }

            for (const auto& title : packTitles)
                for (const auto& location : locations)
                {
                    const auto pack = expansion (title, location);
                    // Covers each title in each location, including pairs for which no file can
                    // exist, where both have to say so.
                    EXPECT_EQ (listed.hasExpansionContent (pack), looked.hasExpansionContent (pack)) << title << " in " << location;
                }
        }
    }
}
