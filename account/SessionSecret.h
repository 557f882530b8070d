#pragma once

#include <juce_core/juce_core.h>

namespace kestro::licensing
{
/** The per-user random secret that keys the session file together with the account text.

        Kept in its own 0600 file beside the session file and made at the first save, so a
        session file copied to another account or machine does not open.
    */
class SessionSecret
{
public:
    static juce::File getFile();

    /** The stored secret, or an empty text when there is none (or it is unreadable). */
    static juce::String load();

    /** The stored secret, made and stored first when there is none; empty on failure. */
    static juce::String loadOrCreate();

    /** The session folder (0700), created when missing; an empty File on failure. */
    static juce::File ensurePrivateFolder();
};
} // namespace kestro::licensing
