#pragma once

#include <functional>

#include "account/ProductModel.h"

#include <juce_core/juce_core.h>

#include <unordered_map>

/** The product's first download record in the state's "downloads", when every file it lists
    still exists as a file (an empty list counts as complete); void otherwise. Later records of
    the same product are not looked at. */
juce::var findCompletedDownload (const juce::var& state, int productId);

/** Every product's record that findCompletedDownload would check, by product id, whether or not
    its files are there: one walk for a whole catalog. */
std::unordered_map<int, juce::var> findDownloadRecordsByProduct (const juce::var& state);

/** Whether a download record lists its files and every one of them exists as a file. */
bool areDownloadedFilesPresent (const juce::var& record);

/** The same, each file looked up by existsAsFile (as juce::File::existsAsFile would answer). */
bool areDownloadedFilesPresent (const juce::var& record, const std::function<bool (const juce::File&)>& existsAsFile);

/** Whether the product's first download record names the folder its files were saved to
    (records made before downloads kept their folder don't). */
bool hasOwnDownloadFolder (const juce::var& state, int productId);

/** The product's download entries this program fetches and installs: operating system exactly
    "windows" and a file name ending in ".exe", ".zip" or ".zlq2" (case included), in order. */
juce::Array<kestro::licensing::ProductDownload> findInstallableDownloads (const kestro::licensing::ProductModel& product);
