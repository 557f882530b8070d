#pragma once

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <functional>
#include <string>
#include <unordered_map>

namespace kestro::licensing
{
class ApiClient;
class ProductsModel;
} // namespace kestro::licensing

/** The product tiles' pictures, fetched once per address after each product load and kept by
        address.

        Pictures are fetched through the account client's content requests (which keep the
        access token on the site's own origin), decoded on four threads of the library's own
        (AVIF, WebP, then JUCE's PNG / JPEG / GIF readers), scaled down once to what a tile
        can show, and handed to the tiles; an address with no picture gives the embedded
        fallback. Each load reports its end once, on the message thread; a newer load, a
        clear or a cancel makes the work of older ones land nowhere.
        All calls are made on the message thread.
    */
class ImageLibrary
{
public:
    struct Options
    {
        /** How long cancel waits for running decodes. */
        int cancelWaitMs = 10000;
    };

    explicit ImageLibrary (kestro::licensing::ApiClient& api);
    ImageLibrary (kestro::licensing::ApiClient& api, Options options);
    ~ImageLibrary();

    /** Fetches every product's tile picture and calls onDone once when all are dealt with;
            a completion still waiting from an earlier load is dropped uncalled. */
    void loadAllImages (const kestro::licensing::ProductsModel& products, std::function<void()> onDone);

    /** The picture stored for the address (sharing its pixels), else the fallback. */
    juce::Image getImage (const juce::String& url) const;

    juce::Image getFallbackImage() const { return fallbackImage; }

    /** Forgets every picture and the waiting completion, which is never called. */
    void clear();

    /** Drops the pending work, waits for running decodes, and posts the waiting completion. */
    void cancel();

    //==============================================================================
    /** AVIF, then WebP, then JUCE's own readers; an invalid image when none can decode the
            bytes, or when a side exceeds maxImageSide. */
    static juce::Image decodeImage (const juce::MemoryBlock& data);

    /** The AVIF step alone: premultiplied ARGB, or invalid when the bytes are not AVIF or fail. */
    static juce::Image decodeAvifImage (const void* data, size_t size);

    /** The picture scaled down so that it still covers twice the largest tile picture in
            both directions; smaller pictures are returned as they are. */
    static juce::Image scaleForTiles (const juce::Image& image);

    static constexpr int maxImageSide = 4096;
    /** The largest area a tile shows its picture in (a one-column grid on a wide window). */
    static constexpr int largestTileWidth = 520;
    static constexpr int largestTileHeight = 416;

private:
    void fetched (const juce::String& url, juce::uint64 loadGeneration, std::unique_ptr<juce::InputStream> stream);
    void storeImage (const juce::String& url, juce::uint64 loadGeneration, const juce::Image& image);
    void imageFinished (juce::uint64 loadGeneration);
    void postWaitingCompletion();

    kestro::licensing::ApiClient& api;
    Options options;
    juce::ThreadPool decodePool;
    mutable juce::CriticalSection lock;
    std::unordered_map<std::string, juce::Image> images;
    std::atomic<int> pendingCount { 0 };
    juce::uint64 generation = 0;
    std::function<void()> pendingDone;
    juce::Image fallbackImage;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ImageLibrary)
    JUCE_DECLARE_NON_COPYABLE (ImageLibrary)
};
