/*
 * Downloads files from a local fake server and checks the result, the bytes on disk and the
 * reported progress. FileRoutes maps file names to prepared replies, and a table pairs each reply
 * or special URL with the expected outcome. The progress callback counts its calls, and the cancel
 * callback reads that count to stop a download at a chosen block. A separate test covers a cancel
 * that is already set before any connection is made.
 */
#include "backend/HttpUrlDownloader.h"

#include "support/FakeAccountServer.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using backend::HttpUrlDownloader;
using Reply = kestro::test::FakeAccountServer::Reply;

namespace
{
// Holds percent escapes on purpose: a downloader that decoded or re-encoded the query would send
// different text and get the 403.
const juce::String signature ("sig=ab%2Bcd%2Fef");

// Steps through the alphabet by 7, giving a, h, o, v, c and so on, and repeats after 26 letters. A
// block of 8192 bytes leaves a remainder of 2 on division by 26, so neighbouring blocks differ and
// swapped ones change the text.
std::string bodyOf (size_t size)
{
    std::string s;
    s.reserve (size);
    for (size_t i = 0; s.size() < size; ++i)
        s += (char) ('a' + (i * 7) % 26);
    return s;
}

/** Serves /files/<name> from replies set per name; a changed signature gets 403. */
struct FileRoutes
{
    explicit FileRoutes (kestro::test::FakeAccountServer& s) : server (s)
    {
        // The handler keeps a pointer to this object, so the object must stay in place for as long
        // as requests can arrive.
        server.route ("GET", "/files/", [this] (const kestro::test::FakeAccountServer::Request& r)
                      {
                if (r.rawQuery != signature)
                    return Reply::text (403, "bad signature");

                const std::lock_guard<std::mutex> sl (lock);
                // The name is what follows the last slash, so "/files/case1.bin" looks up
                // "case1.bin". The reply is copied out while the lock is held.
                const auto it = replies.find (r.path.fromLastOccurrenceOf ("/", false, false));
                return it != replies.end() ? it->second : Reply::text (404, "missing"); });
    }

    void set (const juce::String& name, const Reply& reply)
    {
        const std::lock_guard<std::mutex> sl (lock);
        replies[name] = reply;
    }

    juce::String url (const juce::String& name) const { return server.baseUrl() + "/files/" + name + "?" + signature; }

    kestro::test::FakeAccountServer& server;
    std::mutex lock;
    std::map<juce::String, Reply> replies;
};

// What the progress callback last reported. The percentage starts at -1 because 0 is a real value,
// reported when the total is unknown.
struct Progress
{
    int calls = 0;
    juce::int64 lastWritten = 0, lastTotal = 0;
    double lastPercent = -1;
};
} // namespace

TEST (HttpUrlDownloader, ServerBehaviourTable)
{
    kestro::test::Sandbox sandbox;
    kestro::test::FakeAccountServer server;
    FileRoutes files (server);
    HttpUrlDownloader downloader (2000);

    const auto body = bodyOf (100000); // 13 blocks of 8 KiB
    const auto size = (juce::int64) body.size();
    auto withoutLength = Reply::bytes (200, body);
    withoutLength.noContentLength = true;
    // The built-in header stays off in this copy, so the hand-written lower-case one is the sole
    // source of the length.
    auto lowerCaseLength = withoutLength;
    lowerCaseLength.withHeader ("content-length", std::to_string (body.size()));

    struct Case
    {
        const char* name;
        Reply reply;
        juce::String url; // empty: the file's own URL
        // Counted in progress calls; 0 means that the row doesn't cancel.
        int cancelAtBlock;
        const char* error; // empty: success
        // -1 when the server gives no length. Checked on success alone, so the 0 in failing rows
        // has no meaning.
        juce::int64 expectedTotal;
        bool oldLongerFile = false;
    };

    // Five redirects are followed and the sixth is not, so its 302 becomes the error. Redirect
    // targets carry the signature themselves, as the route would answer 403 without it.
    const Case cases[] = {
        { "content-length", Reply::bytes (200, body), {}, 0, "", size },
        { "no content-length", withoutLength, {}, 0, "", -1 },
        { "lower-case content-length", lowerCaseLength, {}, 0, "", size },
        { "chunked", Reply::bytes (200, body).withChunked(), {}, 0, "", -1 },
        { "1 redirect", Reply::redirect (1, "/files/plain?" + signature.toStdString()), {}, 0, "", size },
        { "5 redirects", Reply::redirect (5, "/files/plain?" + signature.toStdString()), {}, 0, "", size },
        { "6 redirects", Reply::redirect (6, "/files/plain?" + signature.toStdString()), {}, 0, "Download failed with HTTP status 302.", 0 },
        { "204", Reply::empty (204), {}, 0, "Download URL returned no data.", 0 },
        { "404", Reply::text (404, "<html>nope</html>"), {}, 0, "Download failed with HTTP status 404.", 0 },
        { "cut short", Reply::bytes (200, body).withCutAfter (30000), {}, 0, "Download was incomplete.", 0 },
        { "cut short, chunked", Reply::bytes (200, body).withChunked().withCutAfter (30000), {}, 0, "Download was incomplete.", 0 },
        { "slow body", Reply::bytes (200, body).withThrottle (400000), {}, 0, "", size },
        { "cancel at block 5", Reply::bytes (200, body).withThrottle (400000), {}, 5, "Download cancelled.", 0 },
        { "old longer file is cut to the new length", Reply::bytes (200, body), {}, 0, "", size, true },
        { "empty URL", Reply::bytes (200, body), "<empty>", 0, "Download URL is empty.", 0 },
        { "file URL", Reply::bytes (200, body), "file:///etc/hostname", 0, "Failed to connect to Download URL.", 0 },
        { "nothing listening", Reply::bytes (200, body), kestro::test::FakeAccountServer::refusedPortUrl() + "/files/x", 0, "Failed to connect to Download URL.", 0 },
    };

    // The redirect rows end at this file, so it must be set before the loop.
    files.set ("plain", Reply::bytes (200, body));
    int n = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto name = "case" + juce::String (++n) + ".bin";
        files.set (name, c.reply);
        const auto target = sandbox.root().getChildFile ("home/Downloads/sub/" + name);

        if (c.oldLongerFile)
        {
            target.getParentDirectory().createDirectory();
            // 250000 old bytes against 100000 new ones: writing over them without cutting the file
            // would leave 150000 behind.
            target.replaceWithData (juce::MemoryBlock (250000, true).getData(), 250000);
        }

        Progress progress;
        // An empty url already stands for the file's own URL, so a truly empty one needs the
        // "<empty>" marker.
        const auto url = c.url == "<empty>" ? juce::String() : (c.url.isEmpty() ? files.url (name) : c.url);

        const auto result = downloader.downloadSync (
            url,
            target,
            [&] (juce::int64 written, juce::int64 total, double percent)
            {
                ++progress.calls;
                progress.lastWritten = written;
                progress.lastTotal = total;
                progress.lastPercent = percent;
            },
            [&]
            { return c.cancelAtBlock > 0 && progress.calls >= c.cancelAtBlock; });

        EXPECT_EQ (result.ok, juce::String (c.error).isEmpty());
        EXPECT_EQ (result.error, juce::String (c.error));

        if (result.ok)
        {
            // Compared inside EXPECT_TRUE so that a mismatch doesn't print two texts of 100000
            // characters.
            EXPECT_TRUE (target.loadFileAsString().toStdString() == body) << "file differs from the body";
            EXPECT_EQ (progress.lastWritten, size);
            EXPECT_EQ (progress.lastTotal, c.expectedTotal);
            EXPECT_EQ (progress.lastPercent, c.expectedTotal > 0 ? 100.0 : 0.0);
            // 100000 / 8192 is 12 in whole numbers. This is a lower bound, since short reads may
            // cause more calls.
            EXPECT_GE (progress.calls, (int) (body.size() / 8192));
        }
        else
        {
            EXPECT_FALSE (target.exists()) << "nothing partial is left";
        }

        target.deleteFile();
    }
}

TEST (HttpUrlDownloader, CancelBeforeConnectingLeavesTheTargetAlone)
{
    kestro::test::Sandbox sandbox;
    const auto target = sandbox.root().getChildFile ("home/existing.zip");
    target.replaceWithText ("someone else's");
    HttpUrlDownloader downloader (2000);

    // Cancelled from the first question on. The error must be the cancel and not a failed
    // connection, and the existing file must survive, unlike in the failing rows above, where no
    // target may remain.
    const auto result = downloader.downloadSync ("http://127.0.0.1:9/x", target, {}, []
                                                 { return true; });
    EXPECT_EQ (result.error, "Download cancelled.");
    EXPECT_EQ (target.loadFileAsString(), "someone else's");
}
