/*
 * Converts a token pair to and from its JSON object, scaling the expiry times between milliseconds
 * in memory and seconds in the JSON.
 */
#include "TokenPair.h"

#include "ApiIds.h"
#include "JsonObjectBuilder.h"

namespace kestro::licensing
{
juce::var TokenPair::toVar() const
{
    // The integer division drops what is below a second: 1999 ms is written as 1 and read back as
    // 1000, so a pair may differ from itself after a round trip.
    return JsonObjectBuilder()
        .with (ApiIds::token.toString(), token)
        .with (ApiIds::expiresIn.toString(), expiresAt / 1000)
        .with (ApiIds::refreshToken.toString(), refreshToken)
        .with (ApiIds::refreshExpiresIn.toString(), refreshExpiresAt / 1000)
        .build();
}

void TokenPair::fromVar (const juce::var& json)
{
    token = json[ApiIds::token].toString();
    refreshToken = json[ApiIds::refreshToken].toString();
    expiresAt = (juce::int64) json[ApiIds::expiresIn] * 1000;
    refreshExpiresAt = (juce::int64) json[ApiIds::refreshExpiresIn] * 1000;
}

void TokenPair::clear()
{
    *this = TokenPair();
}

bool TokenPair::operator== (const TokenPair& other) const
{
    return token == other.token && refreshToken == other.refreshToken
           && expiresAt == other.expiresAt && refreshExpiresAt == other.refreshExpiresAt;
}
} // namespace kestro::licensing
