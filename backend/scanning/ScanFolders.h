#pragma once

#include <juce_core/juce_core.h>

namespace backend::scanning
{
/** Where scans keep their files: "Kestro/Kestro Installer" below the private temporary folder. */
struct ScanFolders
{
    /** The scan temporary folder; an empty File when the temporary folder is unknown. */
    static juce::File getScanTempFolder();

    /** Its "scanning" child, created when missing; an empty File when unknown. */
    static juce::File scanningFolder();

    /** The full scan's list of files that took the program down while being scanned. */
    static juce::File crashList();

    /** Where the scan workers' pipes are made, one folder per worker: <temp>/Kestro/scan-pipes,
            created when missing (a path without spaces, which the worker's command line can
            carry); an empty File when the temporary folder is unknown. */
    static juce::File pipesRoot();
};
} // namespace backend::scanning
