#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>

namespace kestro::licensing
{

/** One downloadable file of a product for Windows, as the products response lists it. */
struct ProductDownload
{
    juce::String downloadTitle;
    juce::String operatingSystem;
    juce::String fileType;
    juce::String fileSize;
    juce::String downloadCategory;
    juce::String s3Provider;
    juce::String s3Bucket;
    juce::String s3Object;
    juce::String s3Filename;
    juce::String s3Type;

    static ProductDownload fromVar (const juce::var& entry);

    bool operator== (const ProductDownload&) const;
};

/** One product of the maker's catalog. A plain value record: lists share it, jobs copy it. */
struct ProductModel
{
    int id = 0;
    juce::String title;
    juce::String slug;
    juce::String pluginName;
    juce::PluginDescription pluginDescription;
    juce::String price;
    juce::String priceUsd;
    juce::String priceEur;
    juce::String stockStatus;
    juce::StringArray categories;
    juce::String tileImage;
    juce::String version;
    juce::String releaseNotes;
    juce::String releaseDate;
    juce::String downloadSizeMb;
    juce::String downloadSizeText;
    bool listed = false;
    juce::StringArray apiKeys;
    juce::Array<ProductDownload> downloads;
    juce::String installedLocation;
    bool owned = false;

    /** Fills this record from one product object of the products response. */
    void fromVar (const juce::var& json);

    /** Every field the same, the plug-in description's included. */
    bool operator== (const ProductModel&) const;

    bool isInstrument() const;
    bool isSoundExpansionPack() const;
    bool isPresetPack() const;

    /** True for an expansion pack whose content file (named after its first download) is in
        the folder: the one rule for a tile's state and for a folder the user picks. */
    bool hasExpansionContentIn (const juce::String& folder) const;

    /** The name of the content file that rule looks for in the folder; empty when the product
        is no expansion pack, has no download or the folder is no absolute path. */
    juce::String expansionContentFileNameIn (const juce::String& folder) const;

    /** Appends each key not yet held, keeping the order of first appearance. */
    void mergeApiKeys (const juce::StringArray& keys);

    /** For a pack with exactly two categories: the other category, which names its instrument. */
    juce::String getParentInstrumentTitle() const;

    static const juce::String categoryInstruments;
    static const juce::String categorySoundExpansionPacks;
    static const juce::String categoryPresetPacks;
};

} // namespace kestro::licensing
