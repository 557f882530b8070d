/*
 * Fills one object with sample data for the application's dialogs and lists a named builder for
 * each. The constructor prepares the user, packs, texts and one content file on disk; no dialog
 * exists until an entry's function is called, and that function then reads the members as they are
 * at that moment. A changed member therefore shows in dialogs built later.
 */
#include "support/DialogCatalogue.h"
#include "gui/dialogs/AccountModal.h"
#include "gui/dialogs/AdvancedInstallModal.h"
#include "gui/dialogs/AlertModal.h"
#include "gui/dialogs/ContentLocationModal.h"
#include "gui/dialogs/EulaModal.h"
#include "gui/dialogs/ReleaseNotesModal.h"
#include "gui/dialogs/RepairModal.h"
#include "gui/dialogs/SettingsModal.h"
#include "shared/ProductFolders.h"

#include <BinaryData.h>

namespace kestro::test
{
DialogCatalogue::DialogCatalogue (const juce::File& contentFolder)
{
    user.email = "ada@example.test";

    // The base pack has no installed location set here; the two variants below are copied from it
    // and differ from it only in that field.
    pack.id = 42;
    pack.title = "Night Strings";
    pack.categories.add (licensing::ProductModel::categorySoundExpansionPacks);
    licensing::ProductDownload download;
    download.downloadTitle = "Night Strings";
    pack.downloads.add (download);

    // Nothing is created at this path, so the locate-content dialog gets a pack whose content is
    // not there, and a long path to lay out.
    missingPack = pack;
    missingPack.installedLocation = contentFolder.getChildFile ("Kestro Content/A folder whose name is rather long/Night Strings").getFullPathName();

    installedPack = pack;
    installedPack.installedLocation = contentFolder.getChildFile ("Kestro Content/Night Strings").getFullPathName();
    // The content file's path comes from the install code and the download title, so the file lies
    // where that code expects it. Its folder is made first, because writing the text does not
    // create missing parents.
    const auto contentFile = install::expansionContentFileFor (juce::File (installedPack.installedLocation), download.downloadTitle);
    contentFile.getParentDirectory().createDirectory();
    contentFile.replaceWithText ("content");

    licenceText.setJustification (juce::Justification::topLeft);
    // The size is passed along with the bytes, so the text's end does not depend on a terminator,
    // and decoding as UTF-8 keeps characters outside ASCII intact.
    licenceText.setText (juce::String::fromUTF8 (BinaryData::eula_txt, BinaryData::eula_txtSize));

    alertText = "Couldn't load your products. Check your connection and try again.";
    // The markup mixes two heading levels, paragraphs, a bulleted list and a numbered one, so the
    // release notes dialog has each of these to render.
    releaseNotes = "<h1>Night Strings 2.1.0</h1><p>This update brings a warmer ensemble patch and faster loading.</p>"
                   "<h2>New</h2><ul><li>Twelve new articulations</li><li>A dynamics lane for every section</li></ul>"
                   "<h2>Fixed</h2><ol><li>Clicks when the tempo changed during a legato phrase</li><li>Presets saved with a long name</li>"
                   "<li>The mod wheel ignored after reloading a project</li></ol><p>See the product page for the full list.</p>";

    // The builders capture this, so the catalogue must outlive their use and stay at the same
    // address. Two of them dereference settings when called, so it must point to an object by
    // then.
    entries = {
        { "account", [this]
          { return std::make_unique<gui::AccountModal> (user, login); } },
        { "alert", [this]
          { return std::make_unique<gui::AlertModal> (alertText); } },
        { "repair", [this]
          { return std::make_unique<gui::RepairModal> (pack); } },
        { "expansion-repair", [this]
          { return std::make_unique<gui::ExpansionRepairModal> (pack); } },
        { "licence", [this]
          { return std::make_unique<gui::EulaModal> (licenceText); } },
        { "settings", [this]
          { return std::make_unique<gui::SettingsModal> (*settings); } },
        { "advanced-install", [this]
          { return std::make_unique<gui::AdvancedInstallModal> (*settings, pack); } },
        { "locate-content", [this]
          { return std::make_unique<gui::ContentLocationModal> (missingPack, gui::ContentLocationModal::locateContent); } },
        { "content-location", [this]
          { return std::make_unique<gui::ContentLocationModal> (installedPack, gui::ContentLocationModal::contentLocation); } },
        { "release-notes", [this]
          { return std::make_unique<gui::ReleaseNotesModal> (releaseNotes, gui::ReleaseNotesModal::lookupEmbeddedResource, gui::ReleaseNotesModal::Trial::here); } },
    };
}
} // namespace kestro::test
