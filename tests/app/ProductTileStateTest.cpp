/*
 * Checks the tile's state record by itself, with no component around it. The first test takes one
 * ProductTileState through a chain of setters, so each check builds on what the earlier calls left
 * behind and their order matters. The second gives a new state one download record per case.
 * Setters that take a record return whether it applied, and a refused record has to leave the
 * status alone.
 */
#include "app/catalog/ProductTileState.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

namespace
{
// The returned var holds a reference to the new object and frees it with the last copy, so callers
// never delete it. Type and state are both arguments so that a test can mismatch either one.
juce::var job (const char* type, const char* state)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("type", type);
    o->setProperty ("state", state);
    o->setProperty ("jobId", "J");
    return juce::var (o);
}
} // namespace

TEST (ProductTileState, DefaultsAndWhatSettersKeep)
{
    ProductTileState s;
    // Pins the number behind the default status, so reordering the enum fails here.
    EXPECT_EQ ((int) s.status, 11);
    EXPECT_EQ (s.buttonColour.getARGB(), 0xffffb047u);
    EXPECT_EQ (s.progress, -1.0);
    EXPECT_FALSE (s.canUninstall || s.canReinstall || s.canDeleteDownload || s.canAdvancedInstall || s.canDownload
                  || s.canLocateContent || s.canShowContentLocation || s.hasReleaseNotes || s.buttonEnabled || s.updateAvailable);
    EXPECT_TRUE (s.buttonText.isEmpty() && s.statusText.isEmpty());

    // An empty installed version leaves the status line as it was.
    s.statusText = "earlier";
    s.setInstalled ({});
    EXPECT_EQ (s.statusText, "earlier");
    s.setInstalled ("2.1.0");
    EXPECT_EQ (s.statusText, "Installed: v2.1.0");

    // Uninstalling keeps the colour and status line the record had.
    s.buttonColour = juce::Colours::red;
    EXPECT_TRUE (s.setUninstalling (job ("uninstall", "uninstalling")));
    EXPECT_EQ (s.buttonColour, juce::Colours::red);
    EXPECT_EQ (s.statusText, "Installed: v2.1.0");
    EXPECT_TRUE (s.isBusy());

    // A record that doesn't match changes nothing.
    const auto before = s.statusText;
    // Three kinds of mismatch: the right type in another state, a plain string instead of an
    // object, and a running install given to the cancel setter.
    EXPECT_FALSE (s.setInstalling (job ("install", "queued")));
    EXPECT_FALSE (s.setDownloading (juce::var ("download")));
    EXPECT_FALSE (s.setCancelling (job ("install", "installing")));
    EXPECT_EQ ((int) s.status, ProductTileState::uninstalling);
    EXPECT_EQ (s.statusText, before);

    // The job's error is taken only when the record has one.
    s.jobError = "kept";
    // The record from job() has no error property, so the earlier text must survive.
    s.applyJobFields (job ("install", "installing"));
    EXPECT_EQ (s.jobError, "kept");
}

TEST (ProductTileState, ReadyToInstallNeedsEveryFile)
{
    kestro::test::Sandbox sandbox;
    const auto file = sandbox.root().getChildFile ("a.zip");
    file.create();

    const auto record = [] (juce::var paths)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("filePaths", paths);
        return juce::var (o);
    };

    // An empty list applies because no file in it is missing, while one bad entry refuses the
    // whole list: b.zip is never created, so a.zip beside it does not help.
    const struct
    {
        const char* name;
        juce::var download;
        bool applies;
    } cases[] = {
        { "existing files", record (juce::Array<juce::var> { file.getFullPathName() }), true },
        { "empty list", record (juce::Array<juce::var>()), true },
        { "one deleted", record (juce::Array<juce::var> { file.getFullPathName(), file.getSiblingFile ("b.zip").getFullPathName() }), false },
        { "a folder", record (juce::Array<juce::var> { sandbox.root().getFullPathName() }), false },
        { "an empty path", record (juce::Array<juce::var> { "" }), false },
        { "not an array", record ("a.zip"), false },
        { "void", {}, false },
    };

    for (const auto& c : cases)
    {
        ProductTileState s;
        EXPECT_EQ (s.setReadyToInstall (c.download), c.applies) << c.name;
        EXPECT_EQ ((int) s.status, c.applies ? ProductTileState::readyToInstall : ProductTileState::notOwned) << c.name;
    }
}
