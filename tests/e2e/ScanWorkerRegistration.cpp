// The end-to-end binary is its own plug-in scan worker too, as the program is: started with the
// worker argument, it serves scans instead of running tests.
#include "backend/scanning/ScanWorkerEntry.h"
#include "support/TestEntries.h"

namespace
{
const bool registered = kestro::test::registerEarlyEntry ([] (const juce::StringArray& args) -> std::optional<int>
                                                          {
                                                                  if (backend::scanning::runScanWorkerIfRequested (args.joinIntoString (" ")))
                                                                      return 0;

                                                                  return std::nullopt; });
} // namespace
