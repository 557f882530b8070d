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
                           auto data = std::make_shared<juce::MemoryBlock>();
                           (*source)->readIntoMemoryBlock (*data);
                           source->reset();

                           juce::MessageManager::callAsync ([weakThis, url, loadGeneration, data]
                                                            {
                                                                if (auto* self = weakThis.get())
                                                                    self->storeBytes (url, loadGeneration, std::move (*data));
                                                            }); });
}

void ImageLibrary::storeBytes (const juce::String& url, juce::uint64 loadGeneration, juce::MemoryBlock bytes)
{
    if (loadGeneration != generation)
        return;

    if (! bytes.isEmpty())
    {
        const juce::ScopedLock sl (lock);
        auto& picture = pictures[url.toStdString()];
        dropCopy (picture);
        picture.bytes = std::move (bytes);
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
    juce::MemoryBlock bytes;

    if (url.isNotEmpty())
    {
        const juce::ScopedLock sl (lock);

        // (An empty block is not assigned: its copy would hand memcpy a null pointer.)
        if (const auto found = pictures.find (url.toStdString()); found != pictures.end() && ! found->second.bytes.isEmpty())
            bytes = found->second.bytes;
    }

    if (bytes.isEmpty())
        return fallbackImage;

    if (auto image = decodeImage (bytes); image.isValid())
        return image;

    return fallbackImage;
}

juce::Image ImageLibrary::getTilePicture (const juce::String& url, juce::Point<int> size)
{
    if (size.x <= 0 || size.y <= 0)
        return {};

    const juce::ScopedLock sl (lock);
    const auto found = url.isEmpty() ? pictures.end() : pictures.find (url.toStdString());

    if (found != pictures.end() && ! found->second.bytes.isEmpty())
    {
        auto& picture = found->second;
        picture.lastShown = ++showCounter;

        if (picture.copy.isValid() && picture.copy.getBounds().getBottomRight() == size)
            return picture.copy;

        dropCopy (picture);

        if (const auto whole = decodeImage (picture.bytes); whole.isValid())
        {
            picture.copy = coverImage (whole, size);
            decodedBytes += bytesOf (picture.copy);
            keepWithinBudget (picture);
            return picture.copy;
        }

        picture.bytes.reset(); // no picture: never decoded again
    }

    if (fallbackCopy.getBounds().getBottomRight() != size)
        fallbackCopy = coverImage (fallbackImage, size);

    return fallbackCopy;
}

void ImageLibrary::dropCopy (Picture& picture)
{
    if (! picture.copy.isValid())
        return;

    decodedBytes -= bytesOf (picture.copy);
    picture.copy = {};
}

void ImageLibrary::keepWithinBudget (const Picture& justMade)
{
    while (decodedBytes > options.decodedBudgetBytes)
    {
        Picture* oldest = nullptr;

        for (auto& [address, picture] : pictures)
            if (&picture != &justMade && picture.copy.isValid() && (oldest == nullptr || picture.lastShown < oldest->lastShown))
                oldest = &picture;

        if (oldest == nullptr)
            return;

        dropCopy (*oldest);
    }
}

void ImageLibrary::clear()
{
    const juce::ScopedLock sl (lock);
    pictures.clear();
    decodedBytes = 0;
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

juce::Image ImageLibrary::coverImage (const juce::Image& image, juce::Point<int> size)
{
    // An opaque picture is kept without alpha: drawn on every paint, it is then copied rather
    // than blended pixel by pixel.
    const auto format = isOpaque (image) ? juce::Image::RGB : juce::Image::ARGB;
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
