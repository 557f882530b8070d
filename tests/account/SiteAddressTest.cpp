/*
 * Tests the rules for the site's address: which base addresses are accepted, when two addresses
 * share an origin and where a redirect leads. The first two tests feed tables of plain strings to
 * the static SiteAddress functions, so they need no server. The last two follow the rules into
 * ApiClient, where a refused address fails a request and the environment sets the base address.
 */
#include "account/SiteAddress.h"
#include "account/ApiClient.h"

#include <gtest/gtest.h>

using kestro::licensing::SiteAddress;

TEST (SiteAddress, BaseUrlsNeedHttpsUnlessLoopback)
{
    struct Case
    {
        const char* url;
        bool accepted;
    };

    // Plain http passes for loopback hosts alone, and the host has to match as a whole:
    // 127.0.0.1.evil.example starts like a loopback address but is another host. Port 99999 is
    // above the highest port, 65535.
    const Case cases[] = {
        { "https://www.kestro.example", true },
        { "https://www.kestro.example/shop", true },
        { "http://127.0.0.1:8080", true },
        { "http://127.5.6.7", true },
        { "http://localhost:9", true },
        { "http://[::1]:9000", true },
        { "http://www.kestro.example", false },
        { "http://127.0.0.1.evil.example", false },
        { "http://127.0.0.1@evil.example", false }, // user info never names the host
        { "ftp://127.0.0.1", false },
        { "file:///etc", false },
        { "https://", false },
        { "https://host:99999", false },
        { "https://host?x=1", false },
        { "not a url", false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.url);
        const auto result = SiteAddress::checkBaseUrl (c.url);
        EXPECT_EQ (result.wasOk(), c.accepted);

        if (! c.accepted)
        {
            EXPECT_TRUE (result.getErrorMessage().contains (c.url));
        }
    }
}

TEST (SiteAddress, OriginsAndRedirectTargets)
{
    // A port left out counts as the scheme's default, 80 for http and 443 for https, and neither
    // letter case nor path matters.
    EXPECT_TRUE (SiteAddress::isSameOrigin ("http://127.0.0.1:80/a", "HTTP://127.0.0.1/b?c"));
    EXPECT_TRUE (SiteAddress::isSameOrigin ("https://Site.example/x", "https://site.example:443"));
    EXPECT_FALSE (SiteAddress::isSameOrigin ("http://127.0.0.1:81", "http://127.0.0.1:82"));
    EXPECT_FALSE (SiteAddress::isSameOrigin ("http://site.example", "https://site.example"));
    EXPECT_FALSE (SiteAddress::isSameOrigin ("http://site.example@evil.example", "http://site.example"));
    // The strings are equal, yet without a host there is no origin to share.
    EXPECT_FALSE (SiteAddress::isSameOrigin ("", ""));

    struct Case
    {
        const char* current;
        const char* location;
        const char* expected;
    };

    // From /a/b?q, the location c?d replaces the last segment b and the old query, which gives
    // /a/c?d, while ?x keeps the whole path. An empty expected string means there is no address to
    // follow.
    const Case cases[] = {
        { "http://h:1/a/b?q", "/c", "http://h:1/c" },
        { "http://h:1/a/b?q", "c?d", "http://h:1/a/c?d" },
        { "http://h:1/a/b", "?x", "http://h:1/a/b?x" },
        { "https://h/a", "//other.example/p", "https://other.example/p" },
        { "http://h/a", "https://x.example/y", "https://x.example/y" },
        { "http://h/a", "file:///etc/passwd", "" },
        { "http://h/a", "", "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.current) + " + " + c.location);
        EXPECT_EQ (SiteAddress::resolveLocation (c.current, c.location), c.expected);
    }
}

TEST (SiteAddress, ARefusedAddressFailsEveryRequestWithoutConnecting)
{
    kestro::licensing::ApiClient::Options options;
    options.siteBaseUrl = "http://www.kestro.example";
    kestro::licensing::ApiClient client (options);

    EXPECT_TRUE (client.getSiteAddressStatus().failed());
    const auto response = client.makeRequestSync ("/custom-api/v1/products", "GET", {});
    EXPECT_EQ (response["code"].toString(), "network_unavailable");
    EXPECT_TRUE ((bool) response["offline"]);
}

TEST (SiteAddress, TheEnvironmentReplacesTheDefault)
{
    const auto previous = juce::SystemStats::getEnvironmentVariable ("KESTRO_SITE_URL", {});

    // The trailing slash has to go, or the REST root below would come out with two slashes before
    // wp-json.
    setenv ("KESTRO_SITE_URL", "http://127.0.0.1:4567/", 1);
    EXPECT_EQ (kestro::licensing::siteBaseUrl(), "http://127.0.0.1:4567");
    EXPECT_EQ (kestro::licensing::ApiClient().getRestRoot(), "http://127.0.0.1:4567/wp-json");

    unsetenv ("KESTRO_SITE_URL");
    EXPECT_EQ (kestro::licensing::siteBaseUrl(), SiteAddress::defaultBaseUrl());
    EXPECT_TRUE (SiteAddress::checkBaseUrl (SiteAddress::defaultBaseUrl()).wasOk());

    setenv ("KESTRO_SITE_URL", previous.toRawUTF8(), 1);
}
