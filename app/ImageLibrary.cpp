#include "app/ImageLibrary.h"

#include "account/ApiClient.h"
#include "account/ProductsModel.h"
#include "app/WebPImageFormat.h"
#include "htmlview/ImageHeader.h"

#include <BinaryData.h>
#include <avif/avif.h>

#include <set>

namespace
{
bool fitsSideLimit (int width, int height)
{
    return width >= 1 && height >= 1 && width <= ImageLibrary::maxImageSide && height <= ImageLibrary::maxImageSide;
}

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
ImageLibrary::ImageLibrary (kestro::licensing::ApiClient& apiToUse)
    : ImageLibrary (apiToUse, Options {})
{
}

ImageLibrary::ImageLibrary (kestro::licensing::ApiClient& apiToUse, Options optionsToUse)
    : api (apiToUse),
      options (std::move (optionsToUse)),
      decodePool (juce::ThreadPoolOptions {}.withThreadName ("ImageDecode").withNumberOfThreads (4)),
      fallbackImage (makeFallback())
{
}

ImageLibrary::~ImageLibrary()
{
    decodePool.removeAllJobs (true, options.cancelWaitMs);
}

//==============================================================================
void ImageLibrary::loadAllImages (const kestro::licensing::ProductsModel& products, std::function<void()> onDone)
{
    std::set<juce::String> urls; // ordered by plain comparison, each address once

    for (const auto& product : products.products)
        if (product != nullptr && product->tileImage.isNotEmpty())
            urls.insert (product->tileImage);

    const auto loadGeneration = ++generation;
    pendingDone = std::move (onDone);

    if (urls.empty())
    {
        postWaitingCompletion();
        return;
    }

    pendingCount = (int) urls.size();
    juce::WeakReference<ImageLibrary> weakThis (this);

    for (const auto& url : urls)
        api.makeContentRequest (url, [weakThis, url, loadGeneration] (std::unique_ptr<juce::InputStream> stream)
                                {
                                    if (auto* self = weakThis.get())
                                        self->fetched (url, loadGeneration, std::move (stream)); });
}

void ImageLibrary::fetched (const juce::String& url, juce::uint64 loadGeneration, std::unique_ptr<juce::InputStream> stream)
{
    if (loadGeneration != generation)
        return;

    juce::WeakReference<ImageLibrary> weakThis (this);

    if (stream == nullptr)
    {
        juce::MessageManager::callAsync ([weakThis, loadGeneration]
                                         {
                                             if (auto* self = weakThis.get())
                                                 self->imageFinished (loadGeneration); });
        return;
    }

    // The job touches nothing of the library: it carries what it needs and posts its result.
    auto source = std::make_shared<std::unique_ptr<juce::InputStream>> (std::move (stream));

    decodePool.addJob ([weakThis, url, loadGeneration, source]
                       {
                           juce::MemoryBlock data;
                           (*source)->readIntoMemoryBlock (data);
                           source->reset();

                           const auto image = scaleForTiles (decodeImage (data));

                           juce::MessageManager::callAsync ([weakThis, url, loadGeneration, image]
                                                            {
                                                                if (auto* self = weakThis.get())
                                                                    self->storeImage (url, loadGeneration, image);
                                                            }); });
}

void ImageLibrary::storeImage (const juce::String& url, juce::uint64 loadGeneration, const juce::Image& image)
{
    if (loadGeneration != generation)
        return;

    if (image.isValid())
    {
        const juce::ScopedLock sl (lock);
        images[url.toStdString()] = image;
    }

    imageFinished (loadGeneration);
}

void ImageLibrary::imageFinished (juce::uint64 loadGeneration)
{
    if (loadGeneration != generation)
        return;

    if (pendingCount-- <= 1 && pendingDone)
    {
        auto done = std::move (pendingDone);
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
    if (url.isEmpty())
        return fallbackImage;

    const juce::ScopedLock sl (lock);

    if (const auto found = images.find (url.toStdString()); found != images.end())
        return found->second;

    return fallbackImage;
}

void ImageLibrary::clear()
{
    const juce::ScopedLock sl (lock);
    images.clear();
    ++generation;
    pendingCount = 0;
    pendingDone = nullptr;
}

void ImageLibrary::cancel()
{
    ++generation;
    pendingCount = 0;
    decodePool.removeAllJobs (true, options.cancelWaitMs);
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
        && fitsSideLimit ((int) decoder->image->width, (int) decoder->image->height)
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

juce::Image ImageLibrary::decodeImage (const juce::MemoryBlock& data)
{
    if (auto image = decodeAvifImage (data.getData(), data.getSize()); image.isValid())
        return image;

    if (WebPImageFormat::hasSignature (data.getData(), data.getSize()))
    {
        juce::MemoryInputStream stream (data, false);
        WebPImageFormat format;
        return format.decodeImage (stream);
    }

    // JUCE's readers allocate what the header claims.
    if (! juce_litehtml::ImageHeader::isWithin (data.getData(), data.getSize(), maxImageSide))
        return {};

    auto image = juce::ImageFileFormat::loadFrom (data.getData(), data.getSize());
    return fitsSideLimit (image.getWidth(), image.getHeight()) ? image : juce::Image();
}

juce::Image ImageLibrary::scaleForTiles (const juce::Image& image)
{
    if (! image.isValid())
        return image;

    // Tiles crop to fill, so the picture must still cover the limit on its shorter side.
    const auto scale = juce::jmax (2.0 * largestTileWidth / image.getWidth(), 2.0 * largestTileHeight / image.getHeight());

    if (scale >= 1.0)
        return image;

    return image.rescaled (juce::jmax (1, juce::roundToInt (image.getWidth() * scale)),
                           juce::jmax (1, juce::roundToInt (image.getHeight() * scale)),
                           juce::Graphics::highResamplingQuality);
}
