/*
 * Fills a user from JSON, with the names read from the nested billing object; a second fill
 * without that object has to empty the names, not keep Ada.
 */
#include "account/UserModel.h"

#include <gtest/gtest.h>

TEST (UserModel, ReadsBillingNamesAndEmailAndClears)
{
    kestro::licensing::UserModel user;
    user.fromVar (juce::JSON::parse (R"({"billing": {"first_name": "Ada", "last_name": "Lind"}, "user_email": "ada@example.com"})"));
    EXPECT_EQ (user.firstName, "Ada");
    EXPECT_EQ (user.lastName, "Lind");
    EXPECT_EQ (user.email, "ada@example.com");

    user.fromVar (juce::JSON::parse (R"({"user_email": "x@example.com"})"));
    EXPECT_TRUE (user.firstName.isEmpty());

    user.clear();
    EXPECT_TRUE (user.email.isEmpty());
}
