#pragma once

#include "account/ApiClient.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace kestro::licensing
{
class ProductsModel;
} // namespace kestro::licensing

class DecodeQueue;

/** The product tiles' pictures, fetched once per address after each product load and kept by
        address.

        Pictures are fetched through the account client's content requests (which keep the
        access token on the site's own origin); the fetched bytes go straight from the fetching
        thread into the table, never through the message thread. One picture's bytes are capped;
        the bytes kept in all have a budget, past which nothing is kept of a picture until a tile
        shows it, which has it fetched again. Nothing is decoded but for a tile, so a picture
        that no tile shows costs its fetch alone; a picture decoded for a tile is read no larger
        than it needs (PNG, JPEG and WebP).

        A tile asks for its picture at the size it shows it in screen pixels. When no copy of
        that size is ready the tile gets the fallback (or the copy it had) at once, the picture is
        decoded (AVIF, WebP, PNG, JPEG or GIF) and cut to that size on the library's own threads,
        and the tile is repainted when its copy is in; that one copy is kept for every tile
        showing the picture, within a memory budget that lets the least recently shown copies go.

        A load's addresses are sorted and put in the table on a thread of its own, so a large
        catalog never holds the window; the pictures are asked for on the message thread once
        that is done, a few dozen at a time. A load reports its end once, on the message thread,
        when every picture has arrived or failed, or after a short wait at most: pictures still
        on their way fill their tiles in as they come. A newer load, a clear or a cancel makes the
        work of older ones land nowhere, their planning included. All calls are made on the
        message thread.
    */
class ImageLibrary
{
public:
    struct Options
    {
        /** The decoded copies kept for tiles, in bytes: a few screens of tiles. */
        size_t decodedBudgetBytes = 48 * 1024 * 1024;

        /** One picture as fetched: a larger one is no picture (the fallback). */
        size_t maxPictureBytes = 8 * 1024 * 1024;

        /** The fetched bytes kept as they came; past it nothing is kept of a picture until a
                tile shows it, which has it fetched again and decoded for it. */
        size_t fetchedBudgetBytes = 32 * 1024 * 1024;

        /** How long a load waits for its pictures before it reports its end all the same. */
        int loadWaitMs = 1500;
    };

    explicit ImageLibrary (kestro::licensing::ApiClient& api);
    ImageLibrary (kestro::licensing::ApiClient& api, Options options);
    ~ImageLibrary();

    /** Fetches every product's tile picture and calls onDone once when all are dealt with, or
            after Options::loadWaitMs; a completion still waiting from an earlier load is dropped
            uncalled. */
    void loadAllImages (const kestro::licensing::ProductsModel& products, std::function<void()> onDone);

    /** The whole picture kept for the address, decoded anew on the calling thread, else the
            fallback. */
    juce::Image getImage (const juce::String& url) const;

    /** The picture for the address scaled to cover size (screen pixels) and cut to it, centred,
            when that copy is ready. Otherwise the copy kept at another size, or the fallback at
            this size, at once; the picture is then decoded on the library's threads and
            toRepaint, when given and still there, is repainted once the copy is in. */
    juce::Image getTilePicture (const juce::String& url, juce::Point<int> size, juce::Component* toRepaint = nullptr);

    /** Decodes the picture at size ahead of its tile coming into view, after the pictures of the
            tiles that are showing, and has the fallback ready at that size meanwhile. */
    void prepareTilePicture (const juce::String& url, juce::Point<int> size);

    /** What the decoded copies and the fetched bytes take now. */
    size_t getDecodedBytes() const;
    size_t getFetchedBytes() const;

    /** How many times a picture was decoded for a tile so far. */
    int getDecodes() const;

    /** True when no load's planning or decode is queued or running (for tests). */
    bool isIdle() const;

    juce::Image getFallbackImage() const { return fallbackImage; }

    /** Forgets every picture and the waiting completion, which is never called. */
    void clear();

    /** Drops the pending work and posts the waiting completion; decodes still running land
            nowhere. */
    void cancel();

    /** No decode starts for the next milliseconds (those running go on): the
        window has a frame to make, which a worker sharing its processor would make late. Held
        move after move, the pictures come once the view rests. */
    void holdDecodesFor (int milliseconds);

    //==============================================================================
    /** AVIF, then WebP, then PNG, JPEG or GIF; an invalid image when none can decode the bytes,
            or when a side exceeds maxImageSide. With atLeast set, a WebP, PNG or JPEG may come back reduced to
            no less than that size. */
    static juce::Image decodeImage (const juce::MemoryBlock& data, juce::Point<int> atLeast = {});

    /** The AVIF step alone: premultiplied ARGB, or invalid when the bytes are not AVIF or fail. */
    static juce::Image decodeAvifImage (const void* data, size_t size);

    /** The picture scaled to cover size and cut to it, centred, as a tile shows it. */
    static juce::Image coverImage (const juce::Image& image, juce::Point<int> size);
    static bool isOpaque (const juce::Image& image);
    static size_t bytesOf (const juce::Image& image);

    static constexpr int maxImageSide = 4096;

private:
    struct Store;

    kestro::licensing::ApiClient::ContentOptions pictureRequestOptions() const;
    void planned (juce::uint64 loadGeneration, std::vector<juce::String> urls);
    void finishLoad (juce::uint64 loadGeneration);
    void feedFetches();
    void postWaitingCompletion();
    juce::Image fallbackAt (juce::Point<int> size);

    kestro::licensing::ApiClient& api;
    Options options;
    std::shared_ptr<Store> store; // shared with the fetching threads and the decodes
    std::unique_ptr<DecodeQueue> decodeQueue;
    std::unique_ptr<DecodeQueue> planQueue; // a load's addresses, sorted and put in the table
    std::function<void()> pendingDone;
    juce::Image fallbackImage;
    // The fallback at the sizes asked for lately, the newest first: a row's tiles differ by a
    // pixel where their edges fall between pixels, and one paint asks for each in turn.
    std::vector<juce::Image> fallbackCopies;

    // The current load's addresses not yet asked for, fed to the fetching pool as it drains.
    std::vector<juce::String> toFetch;
    size_t nextToFetch = 0;
    juce::uint64 feedGeneration = 0;
    juce::TimedCallback feeder { [this]
                                 { feedFetches(); } };

    JUCE_DECLARE_WEAK_REFERENCEABLE (ImageLibrary)
    JUCE_DECLARE_NON_COPYABLE (ImageLibrary)
};
