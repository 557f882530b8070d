#pragma once

#include <juce_core/juce_core.h>

namespace kestro::licensing
{
/** The session's access and refresh tokens with their expiry times (milliseconds since 1970).

        The web API and the session file carry the times as absolute whole seconds under
        "expires_in" and "refresh_expires_in".
    */
struct TokenPair
{
    juce::String token;
    juce::String refreshToken;
    juce::int64 expiresAt = 0;
    juce::int64 refreshExpiresAt = 0;

    /** {"token", "expires_in", "refresh_token", "refresh_expires_in"}, times in seconds. */
    juce::var toVar() const;

    /** Reads the four keys; missing ones give empty texts or 0. Nothing is validated. */
    void fromVar (const juce::var& json);

    void clear();

    bool operator== (const TokenPair& other) const;
    bool operator!= (const TokenPair& other) const { return ! operator== (other); }
};
} // namespace kestro::licensing
