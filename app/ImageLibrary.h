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
        access token on the site's own origin) and kept as fetched. A tile asks for its picture
        at the size it shows it in screen pixels: the bytes are decoded then (AVIF, WebP, then
        JUCE's PNG / JPEG / GIF readers) and cut to that size, and that one copy is kept for
        every tile showing the picture, within a memory budget that lets the least recently
        shown copies go. An address with no picture gives the embedded fallback. Each load
        reports its end once, on the message thread; a newer load, a clear or a cancel makes
        the work of older ones land nowhere.
        All calls are made on the message thread.
    */
class ImageLibrary
{
public:
    struct Options
    {
        /** How long cancel waits for running reads. */
        int cancelWaitMs = 10000;

        /** The decoded copies kept for tiles, in bytes: a few screens of tiles. */
        size_t decodedBudgetBytes = 48 * 1024 * 1024;
    };

    explicit ImageLibrary (kestro::licensing::ApiClient& api);
    ImageLibrary (kestro::licensing::ApiClient& api, Options options);
    ~ImageLibrary();

    /** Fetches every product's tile picture and calls onDone once when all are dealt with;
            a completion still waiting from an earlier load is dropped uncalled. */
    void loadAllImages (const kestro::licensing::ProductsModel& products, std::function<void()> onDone);

    /** The whole picture fetched for the address, decoded anew, else the fallback. */
    juce::Image getImage (const juce::String& url) const;

    /** The picture for the address scaled to cover size (screen pixels) and cut to it, centred;
            the fallback likewise when the address has none or its bytes are no picture. */
    juce::Image getTilePicture (const juce::String& url, juce::Point<int> size);

    /** What the decoded copies take now. */
    size_t getDecodedBytes() const noexcept { return decodedBytes; }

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

    /** The picture scaled to cover size and cut to it, centred, as a tile shows it. */
    static juce::Image coverImage (const juce::Image& image, juce::Point<int> size);
    static bool isOpaque (const juce::Image& image);
    static size_t bytesOf (const juce::Image& image);

    static constexpr int maxImageSide = 4096;

private:
    struct Picture
    {
        juce::MemoryBlock bytes; // as fetched; emptied when they turn out to be no picture
        juce::Image copy; // the one decoded copy, at the size last asked for
        juce::uint64 lastShown = 0;
    };

    void fetched (const juce::String& url, juce::uint64 loadGeneration, std::unique_ptr<juce::InputStream> stream);
    void storeBytes (const juce::String& url, juce::uint64 loadGeneration, juce::MemoryBlock bytes);
    void keepWithinBudget (const Picture& justMade);
    void dropCopy (Picture&);
    void imageFinished (juce::uint64 loadGeneration);
    void postWaitingCompletion();

    kestro::licensing::ApiClient& api;
    Options options;
    juce::ThreadPool decodePool;
    mutable juce::CriticalSection lock;
    std::unordered_map<std::string, Picture> pictures;
    size_t decodedBytes = 0;
    juce::uint64 showCounter = 0;
    juce::Image fallbackCopy; // the fallback at the size last asked for
    std::atomic<int> pendingCount { 0 };
    juce::uint64 generation = 0;
    std::function<void()> pendingDone;
    juce::Image fallbackImage;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ImageLibrary)
    JUCE_DECLARE_NON_COPYABLE (ImageLibrary)
};
