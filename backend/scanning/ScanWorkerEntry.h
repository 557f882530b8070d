#pragma once

#include <juce_core/juce_core.h>

namespace backend::scanning
{

/** When the command line carries the scan-worker argument ("--kestroinstaller:<pipe>"), this process becomes the
    plug-in scan worker: it connects to that pipe and runs the message loop on the calling thread until the
    coordinator goes away, then returns true (the caller should exit). Otherwise returns false at once.

    Call on the message thread, with JUCE initialised.
*/
bool runScanWorkerIfRequested (const juce::String& commandLine);

} // namespace backend::scanning
