#pragma once

#include "support/Sandbox.h"

#include <juce_core/juce_core.h>

#include <ostream>

namespace juce
{
/** Lists of calls print as lines in test failures. */
inline void PrintTo (const StringArray& lines, std::ostream* out) { *out << "[" << lines.joinIntoString (" | ") << "]"; }
} // namespace juce

namespace kestro::test
{
/** A recording systemctl first on PATH, for as long as it lives, plus a unit folder: systemd
    cannot run this machine, so this is the one stand-in for it. Each call appends its
    arguments to a list; "start" and "stop" change the state "show" reports (a started unit
    runs as pid 4242); a verb given to failWith fails with exit code 1 and a message. */
class SystemctlStandIn
{
public:
    explicit SystemctlStandIn (const Sandbox&);
    ~SystemctlStandIn();

    /** The arguments of each call so far, one line per call; clears the list. */
    juce::StringArray takeCalls();

    void failWith (const juce::String& verb);

    /** Reports the unit as running without any call having started it. */
    void setActive (const juce::String& unit, bool active);

    /** The environment the last call of the verb ran with, one "NAME=value" per line. */
    juce::StringArray environmentOf (const juce::String& verb) const;

    /** Takes systemctl away from PATH altogether. */
    void removeFromPath();

    const juce::File& getUnitFolder() const noexcept { return unitFolder; }

    /** A list of calls to compare with takeCalls. */
    static juce::StringArray calls (std::initializer_list<juce::String> lines) { return juce::StringArray (lines.begin(), (int) lines.size()); }

    /** The arguments of a state query of the unit. */
    static juce::String showCall (const juce::String& unit);

private:
    juce::File folder, unitFolder;
    juce::String previousPath;

    JUCE_DECLARE_NON_COPYABLE (SystemctlStandIn)
};
} // namespace kestro::test
