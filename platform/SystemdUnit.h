#pragma once

#include "platform/ServiceManager.h"

namespace kestro::platform
{
/** The unit file of a registration: what systemd runs, and the registration itself in a
    section systemd ignores, so that the file alone answers a configuration query. */
struct SystemdUnit
{
    /** The largest unit file the service manager reads back. */
    static constexpr juce::int64 maxBytes = 65536;

    /** The unit text, or a failure when a value cannot be written into a unit safely (a
        control character, or a character systemd refuses in an executable's path) or
        the text would be larger than maxBytes. */
    static juce::Result write (const ServiceManager::Config&, juce::String& text);

    /** The registration written by write; false for any other file. */
    static bool read (const juce::String& text, ServiceManager::Config&);

    /** The sandboxing settings every unit gets: none keeps an installer from writing where
        installers write (/usr, /opt, /etc, the users' homes) or from running as root. */
    static const juce::StringArray& hardening();
};
} // namespace kestro::platform
