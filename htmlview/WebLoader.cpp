/*
 * Turns an address into text or an image. The address is resolved against the base URL, answered
 * by the resource lookup or from disk when it is local, and otherwise sought in the file cache
 * before it is fetched over HTTP. Blocking loads read the network on the calling thread, while
 * asynchronous ones queue a task whose thread posts its outcome back to the message thread. Queue
 * and completion map share the task pointer, so a finished task leaves the map before it is
 * deleted. An expiring token tells late messages that the loader is gone.
 */
#include "htmlview/WebLoader.h"

#include "htmlview/PictureDecoder.h"
#include "platform/FileInfo.h"
#include "platform/Folders.h"

#include <mutex>

namespace juce_litehtml
{
namespace
{
    bool isSuccess (int status) { return status >= 200 && status < 300; }

    juce::String schemeOf (const juce::URL& u)
    {
        const auto text = u.toString (false);
        const auto end = text.indexOf ("://");
        return end > 0 ? text.substring (0, end).toLowerCase() : u.getScheme().toLowerCase();
    }

    bool hasScheme (const juce::String& text)
    {
        const auto end = text.indexOf ("://");
        if (end <= 0)
            return false;
        for (int i = 0; i < end; ++i)
            if (! (juce::CharacterFunctions::isLetterOrDigit (text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
                return false;
        return true;
    }

    juce::String resourceName (const juce::URL& u) { return u.toString (false).fromLastOccurrenceOf ("/", false, false); }

    // The query is part of the text, so addresses that differ only there get cache files of their
    // own.
    juce::String fullText (const juce::URL& u) { return u.toString (false) + u.getQueryString(); }

    juce::Image decodeBounded (const juce::MemoryBlock& data)
    {
        return PictureDecoder::decode (data.getData(), data.getSize(), WebLoader::maxImageSide);
    }

    /** A regular file (a link to one is followed) of at most maxBytes; not a folder, device or pipe. */
    bool readBounded (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data)
    {
        // Type and size are settled before the file is opened, because opening a pipe can block.
        // For a link it is the target that must pass.
        auto info = kestro::platform::FileInfo::of (file);
        if (info.isLink)
            info = kestro::platform::FileInfo::of (file.getLinkedTarget());
        if (! info.isRegular || info.size < 0 || (juce::uint64) info.size > maxBytes)
            return false;

        // The file may have grown since the check, so one byte more than the limit is asked for:
        // getting maxBytes + 1 bytes proves it too large.
        juce::FileInputStream in (file);
        return in.openedOk() && in.readIntoMemoryBlock (data, (ssize_t) maxBytes + 1) <= maxBytes;
    }

    juce::Image readImage (const juce::File& file)
    {
        // An unreadable file, one past the limit and one that does not decode all give a null
        // image.
        juce::MemoryBlock data;
        return readBounded (file, WebLoader::maxBodyBytes, data) ? decodeBounded (data) : juce::Image();
    }

    juce::String readText (const juce::File& file)
    {
        juce::MemoryBlock data;
        if (! readBounded (file, WebLoader::maxTextBytes, data))
            return {};
        return juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize());
    }

    /** Keyed by the resource's name: the lookup hands out a fresh copy, so its address means nothing. */
    juce::Image decodeResourceImage (const juce::String& name, const juce::MemoryBlock& data)
    {
        // The prefix keeps resource names apart from the file paths that loadImageLocal hashes
        // into the same image cache.
        const auto hash = ("res:" + name).hashCode64();
        auto image = juce::ImageCache::getFromHashCode (hash);
        if (! image.isValid())
        {
            image = decodeBounded (data);
            if (image.isValid())
                juce::ImageCache::addImageToCache (image, hash);
        }
        return image;
    }
} // namespace

//==============================================================================
/** One download into the cache: runs on its own thread, writes a hidden sibling file and moves it
    over the cache file only when the whole 2xx body arrived. */
class WebLoader::Download : private juce::Thread
{
public:
    // Copies the token, address, target and headers up front, so the thread does its work without
    // reading the loader.
    Download (WebLoader& l, const juce::URL& u, const juce::File& target, const juce::String& headers)
        : juce::Thread ("html view download"), loader (&l), token (l.aliveToken), url (u), targetFile (target), extraHeaders (headers)
    {
    }

    ~Download() override
    {
        // The exit flag is raised before the lock is taken. Either fetch sees the flag under the
        // lock and creates no stream, or the stream already exists and is cancelled here.
        signalThreadShouldExit();
        {
            const std::scoped_lock sl (streamLock);
            if (stream != nullptr)
                stream->cancel();
        }
        // Waits outside the lock, since a thread still about to create its stream needs that lock
        // to get to its exit check.
        stopThread (15000);
    }

    void start()
    {
        // Not cleared when the thread ends: the task keeps its place among the running ones until
        // downloadFinished removes it.
        started = true;
        startThread();
    }

    bool hasStarted() const noexcept { return started; }
    const juce::File& getTargetLocation() const { return targetFile; }

private:
    void run() override
    {
        const bool ok = fetch();
        // The loader may be gone by the time this is delivered; the token says so.
        juce::MessageManager::callAsync ([weak = token, l = loader, self = this, ok]
                                         {
                                             if (weak.lock() != nullptr)
                                                 l->downloadFinished (self, ok); });
    }

    bool fetch()
    {
        // A name of its own: another loader may be fetching the same address into the same folder.
        const auto part = targetFile.getSiblingFile ("." + targetFile.getFileName() + "." + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".part");
        {
            // The exit check and the creation of the stream form one step under the lock, so the
            // destructor cannot slip in between and miss the stream.
            const std::scoped_lock sl (streamLock);
            if (threadShouldExit())
                return false;
            stream = std::make_unique<juce::WebInputStream> (url, false);
            stream->withExtraHeaders (extraHeaders).withConnectionTimeout (20000).withNumRedirectsToFollow (5);
        }

        // Connecting happens without the lock, so the destructor can take it and cancel a
        // connection that hangs.
        bool ok = stream->connect (nullptr) && isSuccess (stream->getStatusCode());

        if (ok)
        {
            part.deleteFile();
            juce::FileOutputStream out (part);
            ok = out.openedOk();
            // Negative when the server gave no length; the completeness check below is then
            // skipped.
            const auto expected = stream->getTotalLength();
            juce::int64 received = 0;
            juce::HeapBlock<char> buffer (65536);

            while (ok && ! threadShouldExit())
            {
                const auto n = stream->read (buffer.getData(), 65536);
                // A negative count is an error and zero is the end of the body; both leave the
                // loop, but only the end keeps ok true.
                if (n < 0)
                    ok = false;
                if (n <= 0)
                    break;
                received += n;
                // The limit is tested before the write, so the chunk that passes it is not stored.
                // 256 full chunks of 65536 bytes make exactly 16 MiB and are accepted; one byte
                // more ends the download.
                ok = received <= (juce::int64) maxBodyBytes && out.write (buffer.getData(), (size_t) n);
            }

            // Pushes out buffered bytes first, so that a write failing this late still shows in
            // the status.
            out.flush();
            // The loop can also end through the exit flag with ok still true, so the flag is asked
            // again. A body of 600 bytes where 1000 were announced is refused too.
            ok = ok && ! threadShouldExit() && ! stream->isError() && out.getStatus().wasOk()
                 && (expected < 0 || received == expected);
        }

        // The output stream closed with the block above; some platforms do not move a file that is
        // still open.
        if (ok)
            ok = part.moveFileTo (targetFile);

        // Removes what a failed download left behind; after a successful move there is nothing
        // under this name.
        part.deleteFile();
        return ok;
    }

    WebLoader* loader;
    const std::weak_ptr<bool> token;
    const juce::URL url;
    const juce::File targetFile;
    const juce::String extraHeaders;

    // Guards the creation of the stream against the destructor's cancel. The thread uses the
    // stream without it, being the only one to assign it.
    std::mutex streamLock;
    std::unique_ptr<juce::WebInputStream> stream;
    bool started = false; // message thread only
};

//==============================================================================
WebLoader::WebLoader()
    : alive (std::make_shared<bool> (true)), aliveToken (alive)
{
    // Without a private temporary folder the cache folder stays empty, which turns caching off and
    // makes asynchronous downloads fail at once.
    if (const auto temp = kestro::platform::privateTemp(); temp != juce::File())
        cacheFolder = temp.getChildFile ("juce_litehtml");
    createCacheFolder();
}

WebLoader::~WebLoader()
{
    *alive = false;
    // Expires the token before the tasks are joined, so an outcome already posted to the message
    // thread finds it gone and leaves the loader alone.
    alive.reset();
    callbacks.clear();
    pending.clear (true); // each task cancels and joins its thread
}

void WebLoader::setBaseURL (const juce::URL& u)
{
    // Assigned from temporaries: JUCE's copy assignment of a URL copies its empty post data from null.
    if (u.getFileName().isEmpty())
        baseURL = juce::URL (u);
    else
        baseURL = u.getParentURL();
}

void WebLoader::startBlockingBudget (int ms)
{
    // Stored as an end moment, so time used by one load is missing for the next. A span below 1
    // counts as 1 millisecond.
    blockingBudgetEnd = (juce::int64) juce::Time::getMillisecondCounter() + juce::jmax (1, ms);
}

void WebLoader::endBlockingBudget() { blockingBudgetEnd = 0; }

void WebLoader::setCacheFolder (const juce::File& folder)
{
    cacheFolder = folder;
    createCacheFolder();
}

void WebLoader::createCacheFolder()
{
    if (cacheFolder != juce::File() && ! cacheFolder.isDirectory())
        cacheFolder.createDirectory();
}

juce::URL WebLoader::resolve (const juce::URL& reference) const
{
    // The cases below run from most to least complete reference, and their order matters: text
    // starting with "//" also starts with "/".
    const auto text = fullText (reference);

    if (hasScheme (text))
        return reference;

    const auto baseScheme = schemeOf (baseURL);

    if (text.startsWith ("//"))
        return juce::URL (baseScheme.isEmpty() ? text : baseScheme + ":" + text);

    if (text.startsWith ("/"))
        return juce::URL (baseScheme + "://" + baseURL.getDomain() + text);

    return baseURL.getChildURL (text);
}

bool WebLoader::isAllowed (const juce::URL& resolved) const
{
    return resourcePolicy == nullptr || resourcePolicy (resolved);
}

// An empty file means there is no cache, and callers test for it. Otherwise the name is the hash
// of the full address in hexadecimal.
juce::File WebLoader::getCacheFile (const juce::URL& url) const
{
    if (cacheFolder == juce::File())
        return {};
    return cacheFolder.getChildFile (juce::String::toHexString (fullText (url).hashCode64()));
}

// Deletes as well as tests: an empty or outdated file is removed on the spot, so the next request
// fetches anew.
bool WebLoader::isCacheFileFresh (const juce::File& file) const
{
    if (file == juce::File() || ! file.existsAsFile())
        return false;

    if (file.getSize() == 0)
    {
        file.deleteFile();
        return false;
    }

    const auto nowMs = now != nullptr ? now() : juce::Time::currentTimeMillis();
    const auto age = nowMs - file.getLastModificationTime().toMilliseconds();

    // The limit is in seconds and the age in milliseconds: 43200 s is 43,200,000 ms, which is
    // still fresh, while one millisecond more is not.
    if ((double) age > maxCacheAge * 1000.0)
    {
        file.deleteFile();
        return false;
    }
    return true;
}

juce::MemoryBlock WebLoader::lookupResource (const juce::URL& resolved) const
{
    if (resources == nullptr)
        return {};
    return resources (resourceName (resolved));
}

bool WebLoader::loadImageLocal (const juce::URL& url, juce::Image& image) const
{
    const auto u = resolve (url);
    const auto scheme = schemeOf (u);

    if (scheme != "res" && scheme != "file")
        return false;

    // Refused, yet reported as handled with the image untouched: false would send the caller on to
    // the cache and the network.
    if (! isAllowed (u))
        return true;

    if (scheme == "res")
    {
        if (const auto data = lookupResource (u); data.getSize() > 0)
            image = decodeResourceImage (resourceName (u), data);
        return true;
    }

    const auto file = u.getLocalFile();
    const auto hash = file.getFullPathName().hashCode64();
    image = juce::ImageCache::getFromHashCode (hash);

    // Only decoded pictures enter the image cache, so a file that failed is read again at the next
    // request.
    if (! image.isValid())
    {
        image = readImage (file);
        if (image.isValid())
            juce::ImageCache::addImageToCache (image, hash);
    }
    return true;
}

bool WebLoader::loadTextLocal (const juce::URL& url, juce::String& text) const
{
    const auto u = resolve (url);
    const auto scheme = schemeOf (u);

    if (scheme != "res" && scheme != "file")
        return false;

    if (! isAllowed (u))
    {
        // Cleared so that a refused address cannot leave the caller's earlier text in place.
        text = {};
        return true;
    }

    if (scheme == "res")
    {
        const auto data = lookupResource (u);
        text = juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize());
        return true;
    }

    text = readText (u.getLocalFile());
    return true;
}

juce::String WebLoader::loadText (const juce::URL& url)
{
    const auto u = resolve (url);

    if (juce::String local; loadTextLocal (u, local))
        return local;

    // The local load asks the policy only for local addresses, so remote ones are checked here,
    // before the cache is touched.
    if (! isAllowed (u))
        return {};

    const auto cacheFile = getCacheFile (u);

    if (isCacheFileFresh (cacheFile))
        return readText (cacheFile);

    // Within a parse, all blocking loads share one budget: a page of many links costs one time-out.
    auto timeoutMs = blockingTimeoutMs;
    // With a time-out of 5000 ms and 1200 ms of budget left, this load gets 1200. Local and cached
    // texts returned above and are not held to the budget.
    if (blockingBudgetEnd != 0)
        timeoutMs = (int) juce::jmin ((juce::int64) timeoutMs, blockingBudgetEnd - (juce::int64) juce::Time::getMillisecondCounter());
    // A spent budget gives zero or less, which JUCE would take as the system's default or an
    // endless time-out.
    if (timeoutMs <= 0)
        return {};

    juce::WebInputStream stream (u, false);
    stream.withConnectionTimeout (timeoutMs).withNumRedirectsToFollow (5);

    if (! stream.connect (nullptr) || ! isSuccess (stream.getStatusCode()))
        return {};

    // A slow server must not freeze the message thread beyond the time-out.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    juce::MemoryOutputStream body;
    char buffer[16384];

    for (;;)
    {
        const auto n = stream.read (buffer, (int) sizeof (buffer));
        // End and error both stop the loop here; the checks after it tell them apart.
        if (n <= 0)
            break;
        body.write (buffer, (size_t) n);
        // A text that is late or too long is dropped whole, since half a style sheet or script
        // could be worse than none.
        if (juce::Time::getMillisecondCounter() > deadline || body.getDataSize() > maxTextBytes)
            return {};
    }

    const auto expected = stream.getTotalLength();
    if (stream.isError() || (expected >= 0 && (juce::int64) body.getDataSize() != expected))
        return {};

    const auto text = body.toUTF8();

    // An empty text is not stored, as the freshness check would delete such a file anyway.
    if (cacheFile != juce::File() && text.isNotEmpty())
        cacheFile.replaceWithText (text, false, false, "\r\n");

    return text;
}

// Looks in the cache only and starts no download. The address must already be resolved, because
// the file name is made from its text as given.
juce::Image WebLoader::loadImageFromCache (const juce::URL& resolved) const
{
    const auto file = getCacheFile (resolved);
    if (! isCacheFileFresh (file))
        return {};
    return readImage (file);
}

namespace
{
    // The unused pointer only selects the overload, since C++ cannot choose one by return type;
    // loadAsyncValue passes a null of its value type.
    juce::Image readValue (const juce::File& file, juce::Image*) { return readImage (file); }
    juce::String readValue (const juce::File& file, juce::String*) { return readText (file); }
} // namespace

bool WebLoader::loadLocal (const juce::URL& url, juce::Image& image) const { return loadImageLocal (url, image); }
bool WebLoader::loadLocal (const juce::URL& url, juce::String& text) const { return loadTextLocal (url, text); }

// Tries local sources, then a fresh cache file, then a download. In the first two cases the
// callback runs before this returns, so callers must be ready for that.
template <typename Value>
void WebLoader::loadAsyncValue (const juce::URL& url, std::function<void (bool, Value)> callback, const juce::String& extraHeaders)
{
    const auto u = resolve (url);

    if (Value local; loadLocal (u, local))
        return callback (true, local);

    if (! isAllowed (u))
        return;

    if (const auto file = getCacheFile (u); isCacheFileFresh (file))
        return callback (true, readValue (file, (Value*) nullptr));

    // The completion reads the cache file again, so requests for text and for an image can share
    // one download. Its use of the loader is guarded by the token check in downloadFinished. The
    // failure function runs only when no download can be queued.
    startDownload (
        u, [this, u, callback]
        { callback (true, readValue (getCacheFile (u), (Value*) nullptr)); },
        extraHeaders,
        [callback]
        { callback (false, {}); });
}

void WebLoader::loadAsync (const juce::URL& url, std::function<void (bool, juce::Image)> callback, const juce::String& extraHeaders)
{
    loadAsyncValue (url, std::move (callback), extraHeaders);
}

void WebLoader::loadAsync (const juce::URL& url, std::function<void (bool, juce::String)> callback, const juce::String& extraHeaders)
{
    loadAsyncValue (url, std::move (callback), extraHeaders);
}

void WebLoader::startDownload (const juce::URL& resolved, std::function<void()> completion, const juce::String& extraHeaders, std::function<void()> failure)
{
    const auto target = getCacheFile (resolved);

    // A download is written beside its cache file, so without a folder it cannot begin and the
    // failure is reported inside this call.
    if (target == juce::File() || ! cacheFolder.isDirectory())
        return failure();

    // One download per cache file; later requests wait for the one already running.
    for (auto* running : pending)
    {
        if (running->getTargetLocation() == target)
        {
            callbacks[running].push_back (std::move (completion));
            return;
        }
    }

    auto* task = pending.add (std::make_unique<Download> (*this, resolved, target, extraHeaders));
    callbacks[task].push_back (std::move (completion));
    startWaitingDownloads();
}

// Starts tasks in the order they were requested. With six pending and a limit of four, the fifth
// starts when downloadFinished has removed one of the first four.
void WebLoader::startWaitingDownloads()
{
    int running = 0;
    for (auto* task : pending)
        running += task->hasStarted() ? 1 : 0;

    for (auto* task : pending)
    {
        if (running >= maxConcurrentDownloads)
            break;

        if (! task->hasStarted())
        {
            task->start();
            ++running;
        }
    }
}

void WebLoader::downloadFinished (Download* task, bool success)
{
    std::vector<std::function<void()>> completions;
    if (const auto it = callbacks.find (task); it != callbacks.end())
    {
        // Taken out of the map before any of them runs, because a completion may request another
        // load, which changes the map, or destroy the loader that owns it.
        completions = std::move (it->second);
        callbacks.erase (it);
    }

    // Deleting the task joins its thread and frees its place, so it must come before the next
    // waiting download is started.
    pending.removeObject (task, true);
    startWaitingDownloads();

    // A failed task already removed its partial file; its requesters keep what they had. A
    // completion may destroy this loader, so the alive token is checked between them.
    const std::weak_ptr<bool> stillAlive (alive);
    if (success)
        for (auto& completion : completions)
            if (stillAlive.lock() != nullptr)
                completion();
}
} // namespace juce_litehtml
