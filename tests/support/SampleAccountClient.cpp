/*
 * Adds the sample account to the fake server and returns a client that already holds an access
 * token for it.
 */
#include "SampleAccountClient.h"

#include "SampleAccount.h"

namespace kestro::test
{
std::unique_ptr<licensing::ApiClient> makeSampleAccountClient (FakeAccountServer& server, int timeoutMs)
{
    // Added before issueTokens is asked for this account's user.
    server.addAccount (makeSampleAccount());
    licensing::ApiClient::Options o;
    o.siteBaseUrl = server.baseUrl();
    o.timeoutMs = timeoutMs;
    auto api = std::make_unique<licensing::ApiClient> (o);
    api->setAccessToken (server.issueTokens ("demo")["token"].toString());
    return api;
}
} // namespace kestro::test
