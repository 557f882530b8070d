#include "app/ImageLibrary.h"

#include "account/ApiClient.h"
#include "account/ProductsModel.h"
#include "app/DecodeQueue.h"
#include "app/WebPImageFormat.h"
#include "htmlview/PictureDecoder.h"

#include <BinaryData.h>
#include <avif/avif.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace
{
juce::Image makeFallback()
{
    const juce::MemoryBlock embedded (BinaryData::fallbackproductimage_webp, (size_t) BinaryData::fallbackproductimage_webpSize);

    if (auto image = ImageLibrary::decodeImage (embedded); image.isValid())
        return image;

    // A plain tile-coloured picture, so a tile never paints nothing.
    juce::Image image (juce::Image::ARGB, 64, 64, false);
    image.clear (image.getBounds(), juce::Colour (0xff2b2b2b));
    return image;
}
} // namespace

//==============================================================================
/** What the fetching threads, the decodes and the message thread share; every member but the
    count of decodes is used under the lock. */
struct ImageLibrary::Store
{
    struct Picture
    {
        std::shared_ptr<const juce::MemoryBlock> bytes; // as fetched; null: none
        bool fetchAgain = false; // past the budget: fetched again when a tile asks for it
        bool fetching = false; // fetched again now
        juce::uint64 version = 0; // raised whenever the bytes are replaced
        bool arrived = false; // false while the current load still fetches it
        juce::Image copy; // the one decoded copy, at the size last asked for
        juce::Point<int> decoding; // the size a queued or running decode makes
        juce::Point<int> wanted; // asked for before the bytes arrived
        juce::uint64 lastShown = 0;
        std::vector<juce::Component::SafePointer<juce::Component>> toRepaint;
    };

    explicit Store (const Options& o) : options (o) {}

    /** Sorts a load's addresses, each once, and puts them in the table as not yet arrived, a
        slice at a time; false when a newer load, a clear or a cancel came first. */
    bool plan (std::vector<juce::String>& urls, juce::uint64 loadGeneration);

    /** Takes a fetched picture in on the fetching thread; true when it was the load's last. */
    bool arrived (const juce::String& url, juce::uint64 loadGeneration, std::unique_ptr<juce::MemoryBlock> body);

    /** Puts a picture of the current load in the table; true when it was the load's last. */
    bool keep (const std::string& key, std::shared_ptr<const juce::MemoryBlock> bytes);

    /** A picture fetched again for a tile: decoded for it, not kept. */
    void fetchedAgain (const std::string& key, juce::uint64 version, std::unique_ptr<juce::MemoryBlock> body);

    /** Queues a decode of the picture at size unless one of that size is on its way. */
    void decodeAt (const std::string& key, Picture& picture, juce::Point<int> size, DecodeQueue::Urgency urgency, std::shared_ptr<const juce::MemoryBlock> bytes);
    void decoded (const std::string& key, juce::uint64 version, juce::Point<int> size, juce::Image copy);

    void keepBytes (Picture& picture, std::shared_ptr<const juce::MemoryBlock> bytes);
    /** The picture's decoded copy, no longer counted or kept (invalid when it had none). */
    juce::Image takeCopy (Picture& picture);
    void dropCopy (Picture& picture) { takeCopy (picture); }
    /** Lets the least recently shown copies go, into dropped, until the copies fit the budget. */
    void keepWithinBudget (const Picture& justMade, std::vector<juce::Image>& dropped);

    const Options options;
    mutable std::mutex lock;
    std::unordered_map<std::string, Picture> pictures;
    std::vector<Picture*> withCopy; // the pictures holding a decoded copy: a few screens' worth
    size_t decodedBytes = 0, fetchedBytes = 0;
    std::atomic<int> decodes { 0 };
    juce::uint64 showCounter = 0, generation = 0;
    int pendingCount = 0;
    DecodeQueue* queue = nullptr; // null once the library is going
};

namespace
{
/** The picture as a tile of that size shows it; invalid when the bytes are no picture. */
juce::Image coverOf (const juce::MemoryBlock& bytes, juce::Point<int> size)
{
    const auto whole = ImageLibrary::decodeImage (bytes, size);
    return whole.isValid() ? ImageLibrary::coverImage (whole, size) : juce::Image();
}
} // namespace

bool ImageLibrary::Store::plan (std::vector<juce::String>& urls, juce::uint64 loadGeneration)
{
    const auto current = [&]
    {
        const std::lock_guard<std::mutex> sl (lock);
        return generation == loadGeneration;
    };

    if (! current())
        return false;

    // Byte order is code-point order in UTF-8, without decoding every character of the long
    // prefix the addresses share.
    std::sort (urls.begin(), urls.end(), [] (const juce::String& a, const juce::String& b)
               { return std::strcmp (a.toRawUTF8(), b.toRawUTF8()) < 0; });
    urls.erase (std::unique (urls.begin(), urls.end()), urls.end());

    // A slice at a time, its keys made outside the lock: a tile asking for its picture meanwhile
    // waits for one slice at most, and a newer load stops this one within a slice.
    constexpr size_t slice = 1024;
    std::vector<std::string> keys;
    keys.reserve (slice);

    for (size_t start = 0; start < urls.size(); start += slice)
    {
        keys.clear();

        for (auto i = start; i < std::min (urls.size(), start + slice); ++i)
            keys.push_back (urls[i].toStdString());

        const std::lock_guard<std::mutex> sl (lock);

        if (generation != loadGeneration)
            return false;

        for (auto& key : keys)
            pictures[std::move (key)].arrived = false;
    }

    const std::lock_guard<std::mutex> sl (lock);

    if (generation != loadGeneration)
        return false;

    pendingCount = (int) urls.size();
    return true;
}

bool ImageLibrary::Store::arrived (const juce::String& url, juce::uint64 loadGeneration, std::unique_ptr<juce::MemoryBlock> body)
{
    std::shared_ptr<const juce::MemoryBlock> bytes;

    // kept as they came: a copy would hold a second picture's worth on each fetching thread
    if (body != nullptr && ! body->isEmpty())
        bytes = std::move (body);

    const std::lock_guard<std::mutex> sl (lock);

    if (loadGeneration != generation || queue == nullptr)
        return false;

    const auto key = url.toStdString();

    if (bytes == nullptr || fetchedBytes + bytes->getSize() <= options.fetchedBudgetBytes)
        return keep (key, std::move (bytes));

    // Past the budget nothing is kept, and nothing is decoded unless a tile shows the picture: a
    // large catalog's pictures are mostly never shown. A tile that already waits for it has it
    // decoded from these bytes; one that shows it later has it fetched again.
    const auto wanted = pictures[key].wanted;
    const auto last = keep (key, nullptr);
    auto& picture = pictures[key];
    picture.fetchAgain = true;

    if (wanted != juce::Point<int>())
        decodeAt (key, picture, wanted, DecodeQueue::Urgency::shown, std::move (bytes));

    return last;
}

bool ImageLibrary::Store::keep (const std::string& key, std::shared_ptr<const juce::MemoryBlock> bytes)
{
    auto& picture = pictures[key];
    keepBytes (picture, std::move (bytes));
    dropCopy (picture);
    ++picture.version;
    picture.arrived = true;
    picture.fetchAgain = false;
    picture.fetching = false;
    picture.decoding = {};

    if (picture.bytes != nullptr && picture.wanted != juce::Point<int>())
        decodeAt (key, picture, picture.wanted, DecodeQueue::Urgency::shown, picture.bytes);

    picture.wanted = {};
    return --pendingCount == 0;
}

void ImageLibrary::Store::fetchedAgain (const std::string& key, juce::uint64 version, std::unique_ptr<juce::MemoryBlock> body)
{
    juce::Point<int> size;

    {
        const std::lock_guard<std::mutex> sl (lock);
        const auto found = pictures.find (key);

        if (found == pictures.end() || found->second.version != version || queue == nullptr)
            return;

        auto& picture = found->second;

        if (body == nullptr || body->isEmpty())
            picture.fetchAgain = false; // gone meanwhile: the fallback from now on
        else if (picture.wanted != juce::Point<int>())
            size = picture.decoding = picture.wanted;

        // Still fetching, as far as the tiles go, until the decode has made the copy.
        picture.fetching = size != juce::Point<int>();
        picture.wanted = {};
    }

    if (size == juce::Point<int>())
        return;

    // Decoded on the decoding threads, which give way to the window's thread, while this fetching
    // thread waits for it: it runs at the window's own priority, and would take a processor from
    // it for the whole decode. Waiting, it keeps a screen of tiles fetched again from piling up
    // their whole bytes before the decodes.
    auto decode = std::make_shared<std::packaged_task<juce::Image()>> ([this, &body, size]
                                                                       {
                                                                           ++decodes;
                                                                           return coverOf (*body, size); });
    auto copy = decode->get_future();
    bool queued = false;

    {
        const std::lock_guard<std::mutex> sl (lock);

        if (queue != nullptr)
        {
            queue->add (DecodeQueue::Urgency::shown, [decode]
                        { (*decode)(); });
            queued = true;
        }
    }

    decode.reset(); // the queue's, so that a dropped decode breaks its promise
    std::optional<juce::Image> made;

    if (queued)
    {
        try
        {
            made = copy.get();
        }
        catch (const std::future_error&)
        {
            // dropped with the queue's pending work
        }
    }

    if (made.has_value())
    {
        decoded (key, version, size, std::move (*made));
        return;
    }

    // Dropped: a tile that shows the picture later has it fetched again.
    const std::lock_guard<std::mutex> sl (lock);

    if (const auto found = pictures.find (key); found != pictures.end() && found->second.version == version)
    {
        found->second.fetching = false;

        if (found->second.decoding == size)
            found->second.decoding = {};
    }
}

void ImageLibrary::Store::keepBytes (Picture& picture, std::shared_ptr<const juce::MemoryBlock> bytes)
{
    if (picture.bytes != nullptr)
        fetchedBytes -= picture.bytes->getSize();

    picture.bytes = std::move (bytes);

    if (picture.bytes != nullptr)
        fetchedBytes += picture.bytes->getSize();
}

void ImageLibrary::Store::decodeAt (const std::string& key, Picture& picture, juce::Point<int> size, DecodeQueue::Urgency urgency, std::shared_ptr<const juce::MemoryBlock> bytes)
{
    if (picture.decoding == size || queue == nullptr || bytes == nullptr)
        return;

    picture.decoding = size;

    // Decoded and cut off the message thread: the tile only draws the copy.
    queue->add (urgency, [this, key, bytes = std::move (bytes), version = picture.version, size]
                {
                    ++decodes;
                    decoded (key, version, size, coverOf (*bytes, size)); });
}

void ImageLibrary::Store::decoded (const std::string& key, juce::uint64 version, juce::Point<int> size, juce::Image copy)
{
    std::vector<juce::Component::SafePointer<juce::Component>> repaint;
    // Freed once the lock is let go: the message thread waits for it in every tile's paint.
    std::vector<juce::Image> dropped;
    {
        const std::lock_guard<std::mutex> sl (lock);
        const auto found = pictures.find (key);

        if (found == pictures.end() || found->second.version != version)
            return; // replaced or forgotten meanwhile

        auto& picture = found->second;

        if (picture.decoding == size)
            picture.decoding = {};

        picture.fetching = false;

        if (copy.isValid())
        {
            dropped.push_back (takeCopy (picture));
            picture.copy = std::move (copy);
            decodedBytes += ImageLibrary::bytesOf (picture.copy);
            withCopy.push_back (&picture);
            keepWithinBudget (picture, dropped);
        }
        else
        {
            keepBytes (picture, nullptr); // no picture: never decoded again
            picture.fetchAgain = false;
        }

        std::swap (repaint, picture.toRepaint);
    }

    if (! repaint.empty() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        juce::MessageManager::callAsync ([repaint]
                                         {
                                             for (const auto& component : repaint)
                                                 if (component != nullptr)
                                                     component->repaint(); });
}

juce::Image ImageLibrary::Store::takeCopy (Picture& picture)
{
    if (! picture.copy.isValid())
        return {};

    decodedBytes -= ImageLibrary::bytesOf (picture.copy);

    if (const auto found = std::find (withCopy.begin(), withCopy.end(), &picture); found != withCopy.end())
    {
        *found = withCopy.back();
        withCopy.pop_back();
    }

    return std::exchange (picture.copy, {});
}

void ImageLibrary::Store::keepWithinBudget (const Picture& justMade, std::vector<juce::Image>& dropped)
{
    // Among the pictures with a copy only, not the whole catalog's: this runs under the lock.
    while (decodedBytes > options.decodedBudgetBytes)
    {
        Picture* oldest = nullptr;

        for (auto* picture : withCopy)
            if (picture != &justMade && (oldest == nullptr || picture->lastShown < oldest->lastShown))
                oldest = picture;

        if (oldest == nullptr)
            return;

        dropped.push_back (takeCopy (*oldest));
    }
}

//==============================================================================
ImageLibrary::ImageLibrary (kestro::licensing::ApiClient& apiToUse)
    : ImageLibrary (apiToUse, Options {})
{
}

ImageLibrary::ImageLibrary (kestro::licensing::ApiClient& apiToUse, Options optionsToUse)
    : api (apiToUse),
      options (std::move (optionsToUse)),
      store (std::make_shared<Store> (options)),
      // The decodes run hardest while the user scrolls: at a lower priority alone they still keep
      // the window's thread, or the display server whose answer a frame waits for, off a
      // processor for milliseconds. The planning costs no frame.
      decodeQueue (std::make_unique<DecodeQueue> (4, DecodeQueue::Workers::onIdleProcessors)),
      planQueue (std::make_unique<DecodeQueue> (1)),
      fallbackImage (makeFallback())
{
    store->queue = decodeQueue.get();
}

ImageLibrary::~ImageLibrary()
{
    {
        const std::lock_guard<std::mutex> sl (store->lock);
        store->queue = nullptr;
        ++store->generation;
    }

    // each waits for its running tasks, however long; a planning stops within a slice of the
    // generation it has seen change
    planQueue.reset();
    decodeQueue.reset();
}

//==============================================================================
void ImageLibrary::loadAllImages (const kestro::licensing::ProductsModel& products, std::function<void()> onDone)
{
    // Only the addresses are taken here; sorting a large catalog's and putting them in the table
    // is left to the planning thread.
    std::vector<juce::String> urls;
    urls.reserve (products.products.size());

    for (const auto& product : products.products)
        if (product != nullptr && product->tileImage.isNotEmpty())
            urls.push_back (product->tileImage);

    juce::uint64 loadGeneration = 0;
    {
        const std::lock_guard<std::mutex> sl (store->lock);
        loadGeneration = ++store->generation;
        store->pendingCount = 0;
    }

    pendingDone = std::move (onDone);

    if (urls.empty())
    {
        postWaitingCompletion();
        return;
    }

    juce::WeakReference<ImageLibrary> weakThis (this);
    juce::Timer::callAfterDelay (options.loadWaitMs, [weakThis, loadGeneration]
                                 {
                                     if (auto* self = weakThis.get())
                                         self->finishLoad (loadGeneration); });

    // An older load's planning still queued is of no use now.
    planQueue->dropQueued();
    planQueue->add (DecodeQueue::Urgency::shown, [shared = store, weakThis, loadGeneration, toPlan = std::make_shared<std::vector<juce::String>> (std::move (urls))]
                    {
                        if (! shared->plan (*toPlan, loadGeneration))
                            return;

                        juce::MessageManager::callAsync ([weakThis, loadGeneration, toPlan]
                                                         {
                                                             if (auto* self = weakThis.get())
                                                                 self->planned (loadGeneration, std::move (*toPlan)); }); });
}

void ImageLibrary::planned (juce::uint64 loadGeneration, std::vector<juce::String> urls)
{
    {
        const std::lock_guard<std::mutex> sl (store->lock);

        if (store->generation != loadGeneration)
            return;
    }

    toFetch = std::move (urls);
    nextToFetch = 0;
    feedGeneration = loadGeneration;
    feedFetches();
}

void ImageLibrary::feedFetches()
{
    // A large catalog's requests are queued a few at a time as earlier ones end: queued all at
    // once, a hundred thousand of them held the window for seconds.
    constexpr size_t fetchesAhead = 64;
    auto room = fetchesAhead;
    {
        const std::lock_guard<std::mutex> sl (store->lock);

        if (store->generation != feedGeneration)
        {
            room = 0;
            nextToFetch = toFetch.size(); // a newer load, a clear or a cancel: nothing more of this one
        }
        else
        {
            const auto ended = toFetch.size() - (size_t) juce::jmax (0, store->pendingCount);
            const auto inFlight = nextToFetch - std::min (nextToFetch, ended);
            room = fetchesAhead - std::min (fetchesAhead, inFlight);
        }
    }

    if (room > 0 && nextToFetch < toFetch.size())
    {
        const auto contentOptions = pictureRequestOptions();
        const std::weak_ptr<Store> weakStore (store);
        juce::WeakReference<ImageLibrary> weakThis (this);
        const auto loadGeneration = feedGeneration;

        for (; room > 0 && nextToFetch < toFetch.size(); --room)
        {
            const auto& url = toFetch[nextToFetch++];
            api.fetchContent (url, contentOptions, [weakStore, weakThis, url, loadGeneration] (std::unique_ptr<juce::MemoryBlock> body)
                              {
                                    const auto shared = weakStore.lock();

                                    if (shared != nullptr && shared->arrived (url, loadGeneration, std::move (body)))
                                        juce::MessageManager::callAsync ([weakThis, loadGeneration]
                                                                         {
                                                                             if (auto* self = weakThis.get())
                                                                                 self->finishLoad (loadGeneration); }); });
        }
    }

    if (nextToFetch < toFetch.size())
    {
        if (! feeder.isTimerRunning())
            feeder.startTimer (5);

        return;
    }

    feeder.stopTimer();
    toFetch = {};
    nextToFetch = 0;
}

kestro::licensing::ApiClient::ContentOptions ImageLibrary::pictureRequestOptions() const
{
    // The bytes go from the fetching thread straight into the table.
    kestro::licensing::ApiClient::ContentOptions contentOptions;
    contentOptions.maxBodyBytes = options.maxPictureBytes;
    contentOptions.completeOnFetchingThread = true;
    return contentOptions;
}

void ImageLibrary::finishLoad (juce::uint64 loadGeneration)
{
    {
        const std::lock_guard<std::mutex> sl (store->lock);

        if (loadGeneration != store->generation)
            return;
    }

    if (auto done = std::move (pendingDone))
    {
        pendingDone = nullptr;
        done();
    }
}

void ImageLibrary::postWaitingCompletion()
{
    if (! pendingDone)
        return;

    juce::MessageManager::callAsync ([done = std::move (pendingDone)]
                                     { done(); });
    pendingDone = nullptr;
}

juce::Image ImageLibrary::getImage (const juce::String& url) const
{
    std::shared_ptr<const juce::MemoryBlock> bytes;

    if (url.isNotEmpty())
    {
        const std::lock_guard<std::mutex> sl (store->lock);

        if (const auto found = store->pictures.find (url.toStdString()); found != store->pictures.end())
            bytes = found->second.bytes;
    }

    if (bytes != nullptr)
        if (auto image = decodeImage (*bytes); image.isValid())
            return image;

    return fallbackImage;
}

juce::Image ImageLibrary::getTilePicture (const juce::String& url, juce::Point<int> size, juce::Component* toRepaint)
{
    if (size.x <= 0 || size.y <= 0)
        return {};

    juce::Image shown;
    std::optional<juce::uint64> fetchAgain;
    const auto key = url.toStdString();

    if (url.isNotEmpty())
    {
        const std::lock_guard<std::mutex> sl (store->lock);
        const auto found = store->pictures.find (key);

        if (found != store->pictures.end() && (found->second.bytes != nullptr || found->second.fetchAgain || ! found->second.arrived))
        {
            auto& picture = found->second;
            picture.lastShown = ++store->showCounter;

            if (picture.copy.isValid() && picture.copy.getBounds().getBottomRight() == size)
                return picture.copy;

            if (toRepaint != nullptr && std::find (picture.toRepaint.begin(), picture.toRepaint.end(), toRepaint) == picture.toRepaint.end())
                picture.toRepaint.emplace_back (toRepaint);

            if (picture.bytes != nullptr)
            {
                store->decodeAt (key, picture, size, DecodeQueue::Urgency::shown, picture.bytes);
            }
            else
            {
                picture.wanted = size;

                // not while the bytes that arrived for a waiting tile are decoded
                if (picture.fetchAgain && ! picture.fetching && picture.decoding == juce::Point<int>())
                {
                    picture.fetching = true;
                    fetchAgain = picture.version;
                }
            }

            shown = picture.copy; // until the copy of this size is in
        }
    }

    if (fetchAgain.has_value())
    {
        const std::weak_ptr<Store> weakStore (store);
        api.fetchContent (url, pictureRequestOptions(), [weakStore, key, version = *fetchAgain] (std::unique_ptr<juce::MemoryBlock> body)
                          {
                                    if (const auto shared = weakStore.lock())
                                        shared->fetchedAgain (key, version, std::move (body)); });
    }

    return shown.isValid() ? shown : fallbackAt (size);
}

void ImageLibrary::prepareTilePicture (const juce::String& url, juce::Point<int> size)
{
    if (size.x <= 0 || size.y <= 0)
        return;

    // What the tile shows until its copy of this size is in: scaled here rather than in a paint.
    fallbackAt (size);

    if (url.isEmpty())
        return;

    const std::lock_guard<std::mutex> sl (store->lock);
    const auto key = url.toStdString();
    const auto found = store->pictures.find (key);

    if (found == store->pictures.end())
        return;

    auto& picture = found->second;

    if (picture.bytes == nullptr || (picture.copy.isValid() && picture.copy.getBounds().getBottomRight() == size))
        return;

    picture.lastShown = ++store->showCounter;
    store->decodeAt (key, picture, size, DecodeQueue::Urgency::ahead, picture.bytes);
}

juce::Image ImageLibrary::fallbackAt (juce::Point<int> size)
{
    const auto found = std::find_if (fallbackCopies.begin(), fallbackCopies.end(), [size] (const juce::Image& copy)
                                     { return copy.getBounds().getBottomRight() == size; });

    if (found != fallbackCopies.end())
        return *found;

    constexpr size_t sizesKept = 4;

    if (fallbackCopies.size() >= sizesKept)
        fallbackCopies.pop_back();

    fallbackCopies.insert (fallbackCopies.begin(), coverImage (fallbackImage, size));
    return fallbackCopies.front();
}

size_t ImageLibrary::getDecodedBytes() const
{
    const std::lock_guard<std::mutex> sl (store->lock);
    return store->decodedBytes;
}

size_t ImageLibrary::getFetchedBytes() const
{
    const std::lock_guard<std::mutex> sl (store->lock);
    return store->fetchedBytes;
}

int ImageLibrary::getDecodes() const
{
    return store->decodes.load();
}

bool ImageLibrary::isIdle() const
{
    return planQueue->isIdle() && decodeQueue->isIdle();
}

void ImageLibrary::clear()
{
    {
        const std::lock_guard<std::mutex> sl (store->lock);
        store->pictures.clear();
        store->withCopy.clear();
        store->decodedBytes = 0;
        store->fetchedBytes = 0;
        ++store->generation;
        store->pendingCount = 0;
    }

    decodeQueue->dropQueued();
    pendingDone = nullptr;
}

void ImageLibrary::cancel()
{
    {
        const std::lock_guard<std::mutex> sl (store->lock);
        ++store->generation;
        store->pendingCount = 0;

        // The queued decodes go: a tile asking again queues its own anew.
        for (auto& [key, picture] : store->pictures)
            picture.decoding = {};

        decodeQueue->dropQueued();
    }

    postWaitingCompletion();
}

//==============================================================================
juce::Image ImageLibrary::decodeAvifImage (const void* data, size_t size)
{
    const avifROData input { static_cast<const uint8_t*> (data), size };

    if (data == nullptr || size == 0 || ! avifPeekCompatibleFileType (&input))
        return {};

    auto* decoder = avifDecoderCreate();

    if (decoder == nullptr)
        return {};

    decoder->maxThreads = 1;
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    decoder->strictFlags = AVIF_STRICT_DISABLED;

    juce::Image result;

    if (avifDecoderSetIOMemory (decoder, input.data, input.size) == AVIF_RESULT_OK
        && avifDecoderParse (decoder) == AVIF_RESULT_OK
        && juce_litehtml::PictureDecoder::fitsWithin ((int) decoder->image->width, (int) decoder->image->height, ImageLibrary::maxImageSide)
        && avifDecoderNextImage (decoder) == AVIF_RESULT_OK)
    {
        const auto* decoded = decoder->image;
        juce::Image image (juce::Image::ARGB, (int) decoded->width, (int) decoded->height, true);

        {
            juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

            avifRGBImage rgb;
            avifRGBImageSetDefaults (&rgb, decoded);
            rgb.format = AVIF_RGB_FORMAT_BGRA;
            rgb.depth = 8;
            rgb.alphaPremultiplied = AVIF_TRUE; // JUCE's ARGB pixels are premultiplied
            rgb.pixels = pixels.data;
            rgb.rowBytes = (uint32_t) pixels.lineStride;

            if (avifImageYUVToRGB (decoded, &rgb) == AVIF_RESULT_OK)
                result = image;
        }
    }

    avifDecoderDestroy (decoder);
    return result;
}

juce::Image ImageLibrary::decodeImage (const juce::MemoryBlock& data, juce::Point<int> atLeast)
{
    if (auto image = decodeAvifImage (data.getData(), data.getSize()); image.isValid())
        return image;

    if (WebPImageFormat::hasSignature (data.getData(), data.getSize()))
        return WebPImageFormat::decode (data.getData(), data.getSize(), atLeast);

    return juce_litehtml::PictureDecoder::decode (data.getData(), data.getSize(), maxImageSide, atLeast);
}

void ImageLibrary::holdDecodesFor (int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    decodeQueue->holdUntil (end);
}

juce::Image ImageLibrary::coverImage (const juce::Image& image, juce::Point<int> size)
{
    // A cover whose part of the picture is opaque is kept without alpha: drawn on every paint,
    // it is then copied rather than blended pixel by pixel. A picture with transparent corners is
    // mostly cut to an opaque middle.
    auto covered = image.getBounds();

    if (image.isValid() && size.x > 0 && size.y > 0)
    {
        const auto scale = juce::jmax ((double) size.x / image.getWidth(), (double) size.y / image.getHeight());
        const auto w = juce::jmin (image.getWidth(), (int) std::ceil (size.x / scale));
        const auto h = juce::jmin (image.getHeight(), (int) std::ceil (size.y / scale));
        covered = { (image.getWidth() - w) / 2, (image.getHeight() - h) / 2, w, h };
    }

    const auto format = isOpaque (image.getClippedImage (covered)) ? juce::Image::RGB : juce::Image::ARGB;
    juce::Image cover (format, size.x, size.y, true, juce::SoftwareImageType());

    if (image.isValid())
    {
        juce::Graphics g (cover);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImageWithin (image, 0, 0, size.x, size.y, juce::RectanglePlacement::fillDestination, false);
    }

    return cover;
}

size_t ImageLibrary::bytesOf (const juce::Image& image)
{
    return (size_t) image.getWidth() * (size_t) image.getHeight() * (image.getFormat() == juce::Image::RGB ? 3 : 4);
}

bool ImageLibrary::isOpaque (const juce::Image& image)
{
    if (! image.isValid() || image.getFormat() != juce::Image::ARGB)
        return image.getFormat() == juce::Image::RGB;

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if (pixels.getPixelPointer (x, y)[juce::PixelARGB::indexA] != 0xff)
                return false;

    return true;
}
