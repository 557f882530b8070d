#pragma once

#include <juce_core/juce_core.h>

namespace kestro::licensing
{

/** The signed-in account's user record. */
struct UserModel
{
    juce::String firstName;
    juce::String lastName;
    juce::String email;

    /** Reads the account response: "billing" → "first_name"/"last_name", and "user_email". */
    void fromVar (const juce::var& account);

    /** Empties every field, as after a logout. */
    void clear();
};

} // namespace kestro::licensing
