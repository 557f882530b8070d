#pragma once

#include "account/ProductModel.h"

#include <juce_core/juce_core.h>

/** The product's first download record in the state's "downloads", when every file it lists
    still exists as a file (an empty list counts as complete); void otherwise. Later records of
    the same product are not looked at. */
juce::var findCompletedDownload (const juce::var& state, int productId);

/** Whether the product's first download record names the folder its files were saved to
    (records made before downloads kept their folder don't). */
bool hasOwnDownloadFolder (const juce::var& state, int productId);

/** The product's download entries this program fetches and installs: operating system exactly
    "windows" and a file name ending in ".exe", ".zip" or ".zlq2" (case included), in order. */
juce::Array<kestro::licensing::ProductDownload> findInstallableDownloads (const kestro::licensing::ProductModel& product);
