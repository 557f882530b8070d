#pragma once

namespace backend
{
class StateStore;
}

namespace kestro::test
{
/** Points the state's scan roots at this machine's plug-in folders (in a sandbox, its own
        vst3 and vst2 folders), so scans look where installs put plug-ins. */
void useMachineScanRoots (backend::StateStore& store);
} // namespace kestro::test
