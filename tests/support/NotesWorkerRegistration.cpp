// A test binary that opens release notes is their worker, as the program is: the dialogs it
// opens start it again with the worker argument. Compiled into every test executable that links
// the dialogs.
#include "gui/dialogs/ReleaseNotesCheck.h"
#include "support/TestEntries.h"

namespace
{
const bool notesWorkerRegistered = kestro::test::registerEarlyEntry ([] (const juce::StringArray& args) -> std::optional<int>
                                                                     {
                                                              if (kestro::gui::ReleaseNotesCheck::runWorkerIfRequested (args.joinIntoString (" ")))
                                                                  return 0;
                                                              return std::nullopt; });
} // namespace
