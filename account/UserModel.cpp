/*
 * Copies a user's names and email out of an account response, or empties them.
 */
#include "UserModel.h"

namespace kestro::licensing
{

void UserModel::fromVar (const juce::var& account)
{
    // Without "billing" this is void, and both names below become empty.
    const auto billing = account.getProperty ("billing", {});
    firstName = billing.getProperty ("first_name", {}).toString();
    lastName = billing.getProperty ("last_name", {}).toString();
    email = account.getProperty ("user_email", {}).toString();
}

void UserModel::clear()
{
    firstName = {};
    lastName = {};
    email = {};
}

} // namespace kestro::licensing
