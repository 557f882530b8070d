// A test binary is its own plug-in scan worker, as the program is: started with the worker
// argument, it serves scans instead of running tests. Compiled into every test executable
// that links the whole test kit (a registration inside a static library would be dropped).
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
