#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace juce_litehtml
{
/** Fetches a page's text, style sheets, script texts and images.

    References resolve against a base URL. "res:" addresses come from the owner's resource lookup
    and "file:" addresses from disk; everything else is fetched over HTTP into a per-user file cache
    where an answer stays fresh for twelve hours. Only 2xx answers are cached; a download that fails
    or is cut short leaves no file and never calls back. A resource policy, when set, is asked
    before every load, local or not.

    Message thread only, except the download threads, which touch nothing but their own task.
*/
class WebLoader
{
public:
    /** Bytes of an embedded resource by its original file name; an empty block when there is none. */
    using ResourceLookup = std::function<juce::MemoryBlock (const juce::String& originalFileName)>;
    /** Answers whether a resolved address may be loaded. */
    using ResourcePolicy = std::function<bool (const juce::URL&)>;
    /** Milliseconds since 1970. */
    using Clock = std::function<juce::int64()>;

    WebLoader();
    ~WebLoader();

    void setBaseURL (const juce::URL& url);
    const juce::URL& getBaseURL() const { return baseURL; }

    /** Stores the folder and creates it when missing. */
    void setCacheFolder (const juce::File& folder);
    const juce::File& getCacheFolder() const { return cacheFolder; }

    void setResourceLookup (ResourceLookup lookup) { resources = std::move (lookup); }
    void setResourcePolicy (ResourcePolicy policy) { resourcePolicy = std::move (policy); }
    void setClock (Clock clock) { now = std::move (clock); }
    /** Bounds the blocking text load: connection and stall time-out, and the whole read. */
    void setBlockingTimeoutMs (int ms) { blockingTimeoutMs = ms; }
    int getBlockingTimeoutMs() const { return blockingTimeoutMs; }

    /** From here until endBlockingBudget, blocking loads together take at most this long; a page's
        parse is one such span, however many style sheets and scripts it links. */
    void startBlockingBudget (int ms);
    void endBlockingBudget();

    juce::URL resolve (const juce::URL& reference) const;
    bool isAllowed (const juce::URL& resolved) const;

    juce::File getCacheFile (const juce::URL& url) const;
    bool isCacheFileFresh (const juce::File& file) const;
    void createCacheFolder();

    /** True when the address is local ("res:" or "file:"), whether or not anything was found. */
    bool loadImageLocal (const juce::URL& url, juce::Image& image) const;
    bool loadTextLocal (const juce::URL& url, juce::String& text) const;

    /** Blocks the calling thread for at most the blocking time-out. */
    juce::String loadText (const juce::URL& url);

    /** Local addresses and fresh cache files complete inside the call; downloads complete later on
        the message thread, and only when they succeed. */
    void loadAsync (const juce::URL& url, std::function<void (bool, juce::Image)> callback, const juce::String& extraHeaders = {});
    void loadAsync (const juce::URL& url, std::function<void (bool, juce::String)> callback, const juce::String& extraHeaders = {});

    /** A fresh cache file decoded as an image, or a null image. */
    juce::Image loadImageFromCache (const juce::URL& resolved) const;

    int getNumPendingDownloads() const { return pending.size(); }

    static constexpr double maxCacheAge = 43200.0;
    /** Bounds of one load: a downloaded or local body, a text, a decoded picture's sides. */
    static constexpr size_t maxBodyBytes = 16 * 1024 * 1024;
    static constexpr size_t maxTextBytes = 2 * 1024 * 1024;
    static constexpr int maxImageSide = 4096;
    /** Downloads running at once; later ones wait for a place. */
    static constexpr int maxConcurrentDownloads = 4;

private:
    class Download;

    bool loadLocal (const juce::URL& url, juce::Image& image) const;
    bool loadLocal (const juce::URL& url, juce::String& text) const;
    template <typename Value>
    void loadAsyncValue (const juce::URL& url, std::function<void (bool, Value)> callback, const juce::String& extraHeaders);

    void startDownload (const juce::URL& resolved, std::function<void()> completion, const juce::String& extraHeaders, std::function<void()> failure);
    void downloadFinished (Download* task, bool success);
    void startWaitingDownloads();
    juce::MemoryBlock lookupResource (const juce::URL& resolved) const;

    juce::URL baseURL;
    juce::File cacheFolder;
    juce::OwnedArray<Download> pending;
    std::map<Download*, std::vector<std::function<void()>>> callbacks;

    ResourceLookup resources;
    ResourcePolicy resourcePolicy;
    Clock now;
    int blockingTimeoutMs = 5000;
    juce::int64 blockingBudgetEnd = 0; // millisecond counter; 0 while no budget runs

    std::shared_ptr<bool> alive;
    // Copied by download threads; never reassigned, so reading it there races with nothing.
    const std::weak_ptr<bool> aliveToken;

    JUCE_DECLARE_NON_COPYABLE (WebLoader)
};
} // namespace juce_litehtml
