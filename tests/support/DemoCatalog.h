#pragma once

#include "FakeAccountServer.h"

namespace kestro::test
{
/** The demo account: the sample catalog grown so that every state a tile can show appears,
        with tile pictures in AVIF, WebP (with and without alpha), PNG and JPEG (made at build
        time), a broken picture and a missing one, release notes, and product files that
        really install into a sandbox: fake installers in zips, preset packs, and expansion
        installers whose content ends up located, missing or not located.
        The same catalog serves the tests and the demo account server. Login "demo" / "demo".
    */
struct DemoCatalog
{
    enum ProductId
    {
        alpha = 101, // owned instrument, installs at the listed version
        alphaStrings = 102, // sound expansion pack, not owned
        alphaPresets = 103, // owned preset pack whose instrument is owned
        bravo = 104, // instrument, not owned ("&amp;" in its title)
        charlie = 105, // instrument owned through a subscription; picture on another origin
        deltaLegacy = 106, // unlisted: hidden
        echo = 107, // owned instrument whose installer puts an older version in place, then the catalog's over it
        bravoPresets = 108, // owned preset pack whose instrument is not owned
        alphaBrass = 109, // owned expansion: content located after install
        alphaChoir = 110, // owned expansion: recorded, content missing after install
        alphaWinds = 111, // owned expansion with a broken tile picture: content located after install
        golf = 112, // owned instrument whose only file is "X.EXE": nothing to download here
        hotelMac = 113, // listed, owned, but nothing for this computer: hidden
    };

    /** The account, with picture addresses on the given origins, and extraProducts more
            products after the demo ones (see addManyProducts). */
    static FakeAccountServer::Account makeAccount (const juce::String& baseUrl, const juce::String& otherOriginUrl, int extraProducts = 0);

    /** Builds the product files into folder, serves them and the pictures from the server
            (pictures on both listeners), and adds the account. Files already built into the
            folder by an earlier call are reused. */
    static juce::Result serve (FakeAccountServer& server, const juce::File& folder, int extraProducts = 0);

    /** A heavy user's account: count more products (ids from firstManyId) over every kind,
            owned and not, with release notes or not, packs of an
            instrument that is owned or not, Alpha's plug-in at the installed version or a newer
            one (installed or update once Alpha is), nothing for this computer (hidden), and each
            with a picture address of its own in every format, a broken one and a missing one. */
    static void addManyProducts (FakeAccountServer::Account&, const juce::String& baseUrl, int count);

    /** The picture address of the index-th of the many products. */
    static juce::String manyPictureUrl (const juce::String& baseUrl, int index);

    static constexpr int firstManyId = 20000;

    /** A folder under the build tree for serve() that all test processes share, so the
            product files (zips of large programs) are built once per build and catalog. */
    static juce::File sharedFilesFolder();

    /** The folder the build wrote the pictures into. */
    static juce::File imagesFolder();
};
} // namespace kestro::test
