/*
 * Runs WebLoader against a fake HTTP server, a temporary cache folder and a clock the tests set by
 * hand. The plain tests cover how references join a base address; the fixture tests cover caching,
 * blocking and asynchronous loads, the load policy, shared and queued downloads, and picture
 * limits. Asynchronous results arrive only while the message loop is pumped, so a test starts a
 * load, pumps, then checks. Where timing matters, the server holds its replies at a gate, which
 * must be set before the load starts.
 */
#include "htmlview/WebLoader.h"
#include "HtmlTestKit.h"
#include "support/DamagedPictures.h"
#include "support/FakeAccountServer.h"
#include "support/Pump.h"
#include "support/TestImages.h"

#include <gtest/gtest.h>

using juce_litehtml::WebLoader;
using kestro::test::DamagedPictures;
using kestro::test::FakeAccountServer;
using namespace kestro::test::html;

namespace
{
struct Case
{
    const char* base;
    const char* reference;
    const char* expected;
};

TEST (WebLoaderResolve, ReferencesResolveAgainstTheBase)
{
    // A reference that begins with two slashes takes only the scheme from the base:
    // "//cdn.example/x.png" becomes an http address under the first base and stays as it is under
    // an empty one, which has no scheme to lend.
    const Case cases[] = {
        { "http://h.example:8080/notes/", "https://other.example/a.css", "https://other.example/a.css" },
        { "http://h.example:8080/notes/", "//cdn.example/x.png", "http://cdn.example/x.png" },
        { "", "//cdn.example/x.png", "//cdn.example/x.png" },
        { "http://h.example:8080/notes/", "/root/a.css", "http://h.example/root/a.css" },
        { "http://h.example/notes/", "img/a.png", "http://h.example/notes/img/a.png" },
        { "http://h.example/notes/", "b.png?v=2", "http://h.example/notes/b.png?v=2" },
        { "res://", "close.svg", "res://close.svg" },
    };

    for (const auto& c : cases)
    {
        // A new loader for each row keeps one row's base from reaching the next.
        WebLoader loader;
        loader.setBaseURL (juce::URL (c.base));
        // Passing true keeps the query in the text, without which the row with ?v=2 couldn't show
        // that the query survives.
        EXPECT_EQ (loader.resolve (juce::URL (c.reference)).toString (true), juce::String (c.expected)) << c.base << " + " << c.reference;
    }
}

TEST (WebLoaderResolve, BaseIsTheFolderOfAFileAndAFolderItself)
{
    WebLoader loader;
    loader.setBaseURL (juce::URL ("http://h.example/notes/page.html"));
    // The last segment, page.html, goes together with the slash before it, while the address below
    // that already ends in a slash is kept whole.
    EXPECT_EQ (loader.getBaseURL().toString (true), "http://h.example/notes");
    loader.setBaseURL (juce::URL ("http://h.example/notes/"));
    EXPECT_EQ (loader.getBaseURL().toString (true), "http://h.example/notes/");
}

class WebLoaderTest : public ::testing::Test
{
protected:
    WebLoaderTest()
    {
        loader = std::make_unique<WebLoader>();
        loader->setCacheFolder (cache.getFile());
        loader->setResourceLookup (lookupTestResource);
        // The loader asks this clock for the time, so a test ages a cache file by changing nowMs
        // instead of waiting. The time stands still between such changes.
        loader->setClock ([this]
                          { return nowMs; });
    }

    juce::URL at (const juce::String& path) const { return juce::URL (server.baseUrl() + path); }

    /** Loads a text asynchronously and waits; nullopt when no callback came. */
    std::optional<juce::String> fetchText (const juce::URL& url, int waitMs = 5000)
    {
        // A callback that reports failure leaves this empty too, so nullopt means no successful
        // text, whether or not a callback came.
        std::optional<juce::String> result;
        loader->loadAsync (url, std::function<void (bool, juce::String)> ([&] (bool ok, juce::String t)
                                                                          { if (ok) result = t; }));
        // Checking for no pending downloads ends the wait early for a failed load, which would
        // otherwise take the full waitMs.
        kestro::test::pumpUntil ([&]
                                 { return result.has_value() || loader->getNumPendingDownloads() == 0; },
                                 waitMs);
        // The wait can end with nothing pending while a callback is still queued, as for a text
        // that needs no download; this short pump lets it run.
        kestro::test::pumpFor (20);
        return result;
    }

    FakeAccountServer server;
    TempFolder cache;
    // Declared after the server and the folder, so it is destroyed before them. The pointer lets a
    // test destroy the loader in the middle of its work.
    std::unique_ptr<WebLoader> loader;
    // Starts at the real time because cache files get real modification times and their age is
    // measured against this value.
    juce::int64 nowMs = juce::Time::currentTimeMillis();
};

TEST_F (WebLoaderTest, CacheFilesAreNamedPerAddressAndStayFreshForTwelveHours)
{
    // The two addresses differ only in the query, which therefore has to be part of the file name;
    // otherwise one version would be served for the other.
    const auto a = loader->getCacheFile (juce::URL ("http://h.example/a.png?v=1"));
    const auto b = loader->getCacheFile (juce::URL ("http://h.example/a.png?v=2"));
    EXPECT_NE (a, b);
    EXPECT_TRUE (a.isAChildOf (cache.getFile()));

    ASSERT_TRUE (a.replaceWithText ("x"));
    const juce::Time stamp (juce::Time::currentTimeMillis() / 1000 * 1000); // file times have whole seconds here
    ASSERT_TRUE (a.setLastModificationTime (stamp));

    // 43200000 ms is 12 * 60 * 60 * 1000. The age is exactly at the limit here, and the single
    // millisecond added below makes the file stale.
    nowMs = stamp.toMilliseconds() + 43200000;
    EXPECT_TRUE (loader->isCacheFileFresh (a)) << "exactly twelve hours is still fresh";
    nowMs += 1;
    EXPECT_FALSE (loader->isCacheFileFresh (a));
    EXPECT_FALSE (a.exists()) << "a stale file is deleted";

    ASSERT_TRUE (b.create());
    EXPECT_FALSE (loader->isCacheFileFresh (b));
    EXPECT_FALSE (b.exists()) << "an empty file is deleted";
}

// The return value says whether the address is a local one, not whether something was loaded. A
// missing resource gives true with an invalid image, so a caller must check the image as well.
TEST_F (WebLoaderTest, LocalAddressesAreHandledEvenWhenNothingIsThere)
{
    juce::Image image;
    EXPECT_TRUE (loader->loadImageLocal (juce::URL ("res://red.png"), image));
    EXPECT_EQ (image.getWidth(), 20);

    juce::Image sameName;
    EXPECT_TRUE (loader->loadImageLocal (juce::URL ("res://icons/red.png"), sameName)) << "only the file name counts";
    EXPECT_EQ (sameName.getWidth(), 20);

    juce::Image missing;
    EXPECT_TRUE (loader->loadImageLocal (juce::URL ("res://missing.png"), missing));
    EXPECT_FALSE (missing.isValid());

    const auto file = cache.getFile().getChildFile ("local.txt");
    ASSERT_TRUE (file.replaceWithText ("from disk"));
    juce::String text;
    EXPECT_TRUE (loader->loadTextLocal (juce::URL (file), text));
    EXPECT_EQ (text, "from disk");

    // For a web address the result is false and the caller's text is left alone.
    juce::String untouched = "kept";
    EXPECT_FALSE (loader->loadTextLocal (juce::URL ("http://h.example/a.css"), untouched));
    EXPECT_EQ (untouched, "kept");
}

TEST_F (WebLoaderTest, OkAnswersAreCachedAndServedFreshThenRefetchedWhenStale)
{
    server.addStatic ("/a.css", FakeAccountServer::Reply::text (200, "p{}\n", "text/css"));

    EXPECT_EQ (fetchText (at ("/a.css")), juce::String ("p{}\n"));
    EXPECT_EQ (server.count ("/a.css"), 1);
    EXPECT_TRUE (loader->getCacheFile (at ("/a.css")).existsAsFile());

    // The asynchronous and the blocking load read the same cache file, so the request count stays
    // at one after both.
    EXPECT_EQ (fetchText (at ("/a.css")), juce::String ("p{}\n"));
    EXPECT_EQ (loader->loadText (at ("/a.css")), "p{}\n");
    EXPECT_EQ (server.count ("/a.css"), 1) << "fresh files are used";

    // The extra two seconds cover the gap between nowMs, set when the fixture was built, and the
    // later time at which the file was written. If the file came 600 ms later, its age is 43201400
    // ms, still past the limit.
    nowMs += 43200000 + 2000;
    EXPECT_EQ (fetchText (at ("/a.css")), juce::String ("p{}\n"));
    EXPECT_EQ (server.count ("/a.css"), 2) << "a stale file is fetched again";
}

TEST_F (WebLoaderTest, FailedAndCutDownloadsLeaveNoFileAndNeverCallBack)
{
    struct Failure
    {
        const char* path;
        FakeAccountServer::Reply reply;
    };
    // The error replies carry a body, which must not be taken for content. The cut one has status
    // 200 and breaks off after 1000 of its 5000 bytes, so the status alone can't decide whether to
    // keep a download.
    const Failure failures[] = {
        { "/missing", FakeAccountServer::Reply::text (404, "not found") },
        { "/broken", FakeAccountServer::Reply::text (500, "error page") },
        { "/cut", FakeAccountServer::Reply::text (200, std::string (5000, 'x')).withCutAfter (1000) },
    };

    for (const auto& f : failures)
    {
        server.addStatic (f.path, f.reply);
        EXPECT_EQ (fetchText (at (f.path)), std::nullopt) << f.path;
        EXPECT_EQ (loader->loadText (at (f.path)), "") << f.path;
        EXPECT_EQ (loader->getNumPendingDownloads(), 0);
        EXPECT_EQ (cache.getFile().getNumberOfChildFiles (juce::File::findFilesAndDirectories + juce::File::ignoreHiddenFiles, "*"), 0) << f.path;
        // The check before this one skips hidden files, so names that begin with a dot are looked
        // for separately.
        EXPECT_EQ (cache.getFile().getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "no partial file: " << f.path;
    }
}

TEST_F (WebLoaderTest, LoadTextWritesTheCacheWithCrLfLineEnds)
{
    server.addStatic ("/lines.css", FakeAccountServer::Reply::text (200, "a{}\nb{}\r\n", "text/css"));
    // The caller gets the line ends as served; only the stored copy is changed.
    EXPECT_EQ (loader->loadText (at ("/lines.css")), "a{}\nb{}\r\n");

    juce::MemoryBlock stored;
    // Read as raw bytes so that the line ends are seen unaltered. The lone \n gained a \r and the
    // existing \r\n was not doubled: 9 bytes served, 10 stored.
    ASSERT_TRUE (loader->getCacheFile (at ("/lines.css")).loadFileAsData (stored));
    EXPECT_EQ (stored.toString(), "a{}\r\nb{}\r\n");
}

TEST_F (WebLoaderTest, BlockingLoadGivesUpAfterItsTimeOut)
{
    server.addStatic ("/slow.css", FakeAccountServer::Reply::text (200, "p{}").withDelay (4000));
    loader->setBlockingTimeoutMs (500);

    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_EQ (loader->loadText (at ("/slow.css")), "");
    // The bound lies between the 500 ms time-out and the 4000 ms delay, so a slow machine has room
    // but a load that waited for the reply fails. The unsigned difference stays right even if the
    // counter wraps.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 3500u);
}

TEST_F (WebLoaderTest, PolicyIsAskedBeforeEveryLoad)
{
    server.addStatic ("/a.css", FakeAccountServer::Reply::text (200, "p{}"));
    const auto file = cache.getFile().getChildFile ("secret.txt");
    ASSERT_TRUE (file.replaceWithText ("secret"));

    juce::StringArray asked;
    // Only res addresses are allowed, so the web and file loads below must be refused and the
    // resource load must still work.
    loader->setResourcePolicy ([&] (const juce::URL& u)
                               {
                                   asked.add (u.toString (true));
                                   return u.getScheme() == "res"; });

    // The short wait is enough because no request should be sent; the count of 0 further down
    // confirms it.
    EXPECT_EQ (fetchText (at ("/a.css"), 300), std::nullopt);
    EXPECT_EQ (loader->loadText (at ("/a.css")), "");
    juce::String text;
    // A refused file still counts as handled: the result is true and the text empty, the same
    // answer as for a local address with nothing behind it.
    EXPECT_TRUE (loader->loadTextLocal (juce::URL (file), text));
    EXPECT_EQ (text, "");
    EXPECT_EQ (fetchText (juce::URL ("res://style.css")), juce::String ("p.styled { color: #00ff00; }"));

    EXPECT_EQ (server.count ("/a.css"), 0);
    EXPECT_TRUE (asked.contains (juce::URL (file).toString (true)));
}

TEST_F (WebLoaderTest, TwoLoadsOfOneAddressShareOneDownload)
{
    std::string text;
    for (int i = 0; text.size() < 100000; ++i)
        text += "p.line" + std::to_string (i) + " { margin: " + std::to_string (i % 7) + "px; }\n";
    const auto body = juce::String (text);
    server.addStatic ("/twice.css", FakeAccountServer::Reply::text (200, text, "text/css"));
    // Without the gate the first download could finish before the second load starts; that load
    // would then come from the cache and the count of one would prove nothing about sharing.
    auto gate = server.hold ("/twice.css");

    std::vector<juce::String> results;
    for (int i = 0; i < 2; ++i)
        loader->loadAsync (at ("/twice.css"), std::function<void (bool, juce::String)> ([&] (bool ok, juce::String t)
                                                                                        { if (ok) results.push_back (t); }));
    ASSERT_TRUE (gate->waitUntilHeld (1));
    kestro::test::pumpFor (200); // a second request, if any, arrives meanwhile
    gate->release();

    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return results.size() == 2; },
                                          10000));
    EXPECT_EQ (results[0], body);
    EXPECT_EQ (results[1], body);
    EXPECT_EQ (server.count ("/twice.css"), 1);
    EXPECT_EQ (loader->loadText (at ("/twice.css")), body) << "the cache file is whole";
}

TEST_F (WebLoaderTest, DownloadsBeyondTheCapWaitForAPlace)
{
    // Two more than the cap, so that a queue must form.
    constexpr int count = WebLoader::maxConcurrentDownloads + 2;
    std::vector<std::shared_ptr<FakeAccountServer::Gate>> gates;
    for (int i = 0; i < count; ++i)
    {
        const auto path = "/page" + juce::String (i) + ".css";
        server.addStatic (path, FakeAccountServer::Reply::text (200, "p { margin: " + std::to_string (i) + "px; }", "text/css"));
        // Each path has its own gate, so no download can finish and free a place while the
        // arrivals are being counted.
        gates.push_back (server.hold (path));
    }

    std::vector<juce::String> results;
    for (int i = 0; i < count; ++i)
        loader->loadAsync (at ("/page" + juce::String (i) + ".css"), std::function<void (bool, juce::String)> ([&] (bool ok, juce::String t)
                                                                                                               { if (ok) results.push_back (t); }));
    const auto arrived = [&]
    {
        int n = 0;
        for (auto& gate : gates)
            n += gate->arrivals();
        return n;
    };
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return arrived() == WebLoader::maxConcurrentDownloads; }));
    kestro::test::pumpFor (300); // a request past the cap, if any, arrives meanwhile
    EXPECT_EQ (arrived(), WebLoader::maxConcurrentDownloads);

    // The gates of the two waiting pages are opened as well, although their requests have yet to
    // arrive. Once the first downloads finish, those two start and pass through, which brings the
    // arrivals to the full count.
    for (auto& gate : gates)
        gate->release();

    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return (int) results.size() == count; },
                                          10000));
    EXPECT_EQ (arrived(), count);
}

TEST_F (WebLoaderTest, PicturesAndTextsStayWithinTheLoadBounds)
{
    // 65000 * 65000 is 4225 million pixels, nearly 17 GB at four bytes each, so the picture has to
    // be refused before memory is set aside for it.
    const auto huge = DamagedPictures::jpegClaiming (65000, 65000);
    // Built by the same helper as the huge one; that it loads shows the other is refused for its
    // size and not for its form.
    const auto fine = DamagedPictures::jpegClaiming (8, 8);
    const auto hugeGif = DamagedPictures::gifClaiming (65000, 65000);
    const auto png = kestro::test::TestImages::encodePng (kestro::test::TestImages::makeSplitPicture (64, 64, 128));
    const std::map<juce::String, juce::MemoryBlock> resources {
        { "huge.jpg", huge },
        { "huge.gif", hugeGif },
        { "fine.jpg", fine },
        { "fine.png", png },
        { "cut.png", DamagedPictures::cut (png, png.getSize() / 2) },
        { "bad-crc.png", DamagedPictures::pngWithBadIdatCrc (png) },
        { "decoy.gif", DamagedPictures::gifDecoy() },
        { "many-scans.jpg", DamagedPictures::progressiveJpeg (64, 100) },
    };
    // Replaces the fixture's lookup and returns an empty block for an unknown name.
    loader->setResourceLookup ([&] (const juce::String& name)
                               { const auto found = resources.find (name); return found != resources.end() ? found->second : juce::MemoryBlock(); });
    // The same bytes as huge.jpg, so the limit is checked for files as well as for resources.
    const auto hugeFile = cache.getFile().getChildFile ("huge-file.jpg");
    ASSERT_TRUE (hugeFile.replaceWithData (huge.getData(), huge.getSize()));

    const struct
    {
        const char* url;
        bool valid;
    } images[] = {
        { "res://huge.jpg", false },
        { "res://huge.gif", false },
        { "res://fine.jpg", true },
        { "res://fine.png", true },
        { "res://cut.png", false },
        { "res://bad-crc.png", false },
        { "res://decoy.gif", true }, // the 16 x 16 picture it holds, not the decoy
        { "res://many-scans.jpg", false },
    };
    for (const auto& row : images)
    {
        juce::Image image;
        // True even for the refused pictures, because the address was local; only isValid tells
        // them apart. The image is new for each row, so none can be left from the row before.
        EXPECT_TRUE (loader->loadImageLocal (juce::URL (row.url), image));
        EXPECT_EQ (image.isValid(), row.valid) << row.url;
    }
    juce::Image fromFile;
    EXPECT_TRUE (loader->loadImageLocal (juce::URL (hugeFile), fromFile));
    EXPECT_FALSE (fromFile.isValid());

    // Only regular files are read: a device would never end, a folder has no text.
    for (const auto& notAFile : { juce::File ("/dev/zero"), cache.getFile() })
    {
        // Set to something else first, so that an empty text afterwards shows the loader cleared
        // it.
        juce::String text = "untouched";
        EXPECT_TRUE (loader->loadTextLocal (juce::URL (notAFile), text));
        EXPECT_EQ (text, "") << notAFile.getFullPathName();
    }
}

TEST_F (WebLoaderTest, ManyLinkedStyleSheetsShareOneTimeOut)
{
    auto gate = server.hold ("/slow.css");
    // The page below brings its own loader, so the fixture's is not needed.
    loader.reset();
    ViewAndPage vp;
    vp.page->getLoader().setBlockingTimeoutMs (300);

    juce::String html;
    // The number in the query makes four different addresses, so neither the cache nor a shared
    // download can explain a single request.
    for (int i = 0; i < 4; ++i)
        html << "<link rel=stylesheet href=\"" << server.baseUrl() << "/slow.css?n=" << i << "\">";
    // The gate stays closed during this call: the first link uses up the 300 ms, and the other
    // three have no time left to send a request.
    vp.page->loadFromString (html + "<p>x</p>");
    gate->release();

    EXPECT_EQ (server.count ("/slow.css"), 1) << "the later links find the parse's time spent";
}

TEST_F (WebLoaderTest, DestroyedWhileDownloadingIsCleanAndNeverCallsBack)
{
    auto gate = server.hold ("/held.png");
    bool called = false;
    loader->loadAsync (at ("/held.png"), std::function<void (bool, juce::Image)> ([&] (bool, juce::Image)
                                                                                  { called = true; }));
    // Makes sure the request is really under way; destroying the loader before that would test
    // nothing.
    ASSERT_TRUE (gate->waitUntilHeld (1));

    loader.reset();
    // Released only after the loader is gone, so the reply comes too late for it. The pump that
    // follows gives a wrongly queued callback time to run and set called.
    gate->release();
    kestro::test::pumpFor (200);
    EXPECT_FALSE (called);
}
} // namespace
