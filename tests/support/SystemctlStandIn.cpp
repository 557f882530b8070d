/*
 * Puts a shell script named systemctl first on the process's PATH and talks to it only through
 * files in one sandbox folder. The script logs its arguments, dumps its environment and keeps a
 * state file per unit; the methods here write, read or delete those same files, so calls made from
 * child processes are seen too. PATH is shared by the whole process, and the destructor puts back
 * the value saved at construction.
 */
#include "support/SystemctlStandIn.h"

#include <cstdlib>

namespace kestro::test
{
namespace
{
    // The unit is simply the last argument, so `start -- a.service` writes a.service.state.
    // Logging and the environment dump come before the failure check, so a refused call is still
    // recorded. A unit without a state file shows as inactive with pid 0.
    const char* const script = R"(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >>"$dir/calls"
verb=$1
for a in "$@"; do unit=$a; done
env | sort >"$dir/env-$verb"
if [ -f "$dir/fail-$verb" ]; then
  echo "Failed to $verb $unit: stand-in refusal" >&2
  exit 1
fi
case "$verb" in
  start) echo active >"$dir/$unit.state" ;;
  stop) echo inactive >"$dir/$unit.state" ;;
  show)
    state=$(cat "$dir/$unit.state" 2>/dev/null || echo inactive)
    pid=0
    [ "$state" = active ] && pid=4242
    printf 'MainPID=%s\nLoadState=loaded\nActiveState=%s\nSubState=running\n' "$pid" "$state" ;;
esac
exit 0
)";
} // namespace

SystemctlStandIn::SystemctlStandIn (const Sandbox& sandbox)
    : folder (sandbox.root().getChildFile ("systemctl-stand-in")),
      unitFolder (sandbox.root().getChildFile ("units"))
{
    folder.createDirectory();
    unitFolder.createDirectory();
    const auto program = folder.getChildFile ("systemctl");
    program.replaceWithText (script, false, false, "\n");
    program.setExecutePermission (true);

    previousPath = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
    // The old PATH stays behind the folder because the script itself needs dirname, cat, env and
    // sort from it.
    setenv ("PATH", (folder.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
}

SystemctlStandIn::~SystemctlStandIn() { setenv ("PATH", previousPath.toRawUTF8(), 1); }

juce::StringArray SystemctlStandIn::takeCalls()
{
    juce::StringArray lines;
    lines.addLines (folder.getChildFile ("calls").loadFileAsString());
    lines.removeEmptyStrings();
    // Deleting the log is what clears the list; the script's `>>` creates it anew at the next
    // call.
    folder.getChildFile ("calls").deleteFile();
    return lines;
}

void SystemctlStandIn::failWith (const juce::String& verb) { folder.getChildFile ("fail-" + verb).create(); }

void SystemctlStandIn::setActive (const juce::String& unit, bool active)
{
    folder.getChildFile (unit + ".state").replaceWithText (active ? "active\n" : "inactive\n");
}

juce::StringArray SystemctlStandIn::environmentOf (const juce::String& verb) const
{
    juce::StringArray lines;
    lines.addLines (folder.getChildFile ("env-" + verb).loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}

void SystemctlStandIn::removeFromPath()
{
    // Nor the machine's own: where systemd runs the machine, it would answer.
    folder.getChildFile ("systemctl").deleteFile();
    setenv ("PATH", folder.getFullPathName().toRawUTF8(), 1);
}

juce::String SystemctlStandIn::showCall (const juce::String& unit)
{
    return "show --property=LoadState,ActiveState,SubState,MainPID -- " + unit;
}
} // namespace kestro::test
