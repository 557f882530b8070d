#pragma once

#include <juce_core/juce_core.h>

/** Install receipts, the probe file of installed folders, a checked folder copy, and opening
    installed files and folders to every signed-in user.

    A product installer that runs privileged tells us where it put the product by writing a
    receipt (a small JSON file) into the machine-wide receipts folder; the caller notes the
    receipts present before the run and picks up the one new receipt afterwards.

    Functions returning juce::String give an empty text on success and the error otherwise.
*/
namespace kestro::install
{
/** <common app data>/Kestro/Kestro Installer/receipts (not created); empty when unknown. */
juce::File receiptsFolder();

/** Names of the "*.json" files directly in folder, sorted ignoring case; empty when it isn't a folder. */
juce::StringArray listReceiptNames (const juce::File& folder);

/** Finds the one receipt that is not in namesBefore, reads its location and deletes it. */
juce::String findNewReceipt (const juce::StringArray& namesBefore, const juce::File& folder, juce::File& installedLocation);

/** Writes a receipt naming installedLocation under a fresh name and opens the folder to users. */
juce::String writeReceipt (const juce::File& receiptsFolder, const juce::File& installedLocation);

/** Copies source's content to destination (replacing it), marks it with the probe file,
        opens it to users and writes its receipt. */
juce::String installFolder (const juce::File& source, const juce::File& destination, const juce::File& receiptsFolder);

/** True for an empty or relative path, the file system root, or a drive-like root. */
bool isForbiddenDestination (const juce::File& destination);

/** The folder holds the probe file ".kestro-installed". */
bool hasInstallProbe (const juce::File& folder);

/** The home folder of the user the programs serve. */
juce::File consoleUserProfileFolder();

/** <common app data>/Kestro/<productName> (not created); empty when the name can't be a folder name. */
juce::File productContentFolder (const juce::String& productName);

/** Access levels of the grant functions. */
enum AccessLevel
{
    readLevel = 0,
    writeLevel = 1,
    readWriteLevel = 2
};

bool levelIncludesRead (int level);
bool levelIncludesWrite (int level);

/** Opens path (and with recursive everything below it) to the signed-in users' group. */
juce::Result grantAuthenticatedUsersAccess (const juce::File& path, int level, bool recursive);
juce::Result grantReadAccess (const juce::File& path, bool recursive);
juce::Result grantWriteAccess (const juce::File& path, bool recursive);
juce::Result grantReadWriteAccess (const juce::File& path, bool recursive);

/** Grants one level to path itself only. */
juce::Result applyAuthenticatedUsersAce (const juce::File& path, int level);
} // namespace kestro::install
