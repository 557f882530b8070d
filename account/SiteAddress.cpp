/*
 * Finds the site's base URL and takes URLs apart to compare origins, check the base and resolve
 * redirects. split is the one parser: originOf, checkBaseUrl and resolveLocation all build on it,
 * and isSameOrigin compares what originOf returns. Scheme and host are lower-cased and the port is
 * filled in there, so the other methods can compare plain texts.
 */
#include "SiteAddress.h"

#ifndef KESTRO_DEFAULT_SITE_URL
#define KESTRO_DEFAULT_SITE_URL "https://www.kestro.example"
#endif

namespace kestro::licensing
{
juce::String SiteAddress::defaultBaseUrl()
{
    return KESTRO_DEFAULT_SITE_URL;
}

juce::String SiteAddress::configuredBaseUrl()
{
    // This only tidies the text; checkBaseUrl is what judges whether the result is acceptable.
    auto url = juce::SystemStats::getEnvironmentVariable ("KESTRO_SITE_URL", {}).trim();

    if (url.isEmpty())
        url = defaultBaseUrl();

    while (url.endsWithChar ('/'))
        url = url.dropLastCharacters (1);

    return url;
}

bool SiteAddress::split (const juce::String& url, Parts& result)
{
    const auto schemeEnd = url.indexOf ("://");

    // Rejects both a missing "://" (-1) and an empty scheme (0).
    if (schemeEnd <= 0)
        return false;

    // Clears what an earlier call left in the record. After a false return it may be partly
    // filled, so use it only on true.
    result = {};
    result.scheme = url.substring (0, schemeEnd).toLowerCase();

    if (result.scheme != "http" && result.scheme != "https")
        return false;

    const auto afterScheme = url.substring (schemeEnd + 3);
    auto authorityEnd = afterScheme.indexOfAnyOf ("/?#");

    // The authority is cut off before '@' is looked for, so an '@' in the path or query cannot
    // move the host.
    if (authorityEnd < 0)
        authorityEnd = afterScheme.length();

    auto authority = afterScheme.substring (0, authorityEnd);
    result.rest = afterScheme.substring (authorityEnd);

    // user info never names the host: the host follows the last '@'
    if (authority.containsChar ('@'))
        authority = authority.fromLastOccurrenceOf ("@", false, false);

    juce::String portText;

    // An IPv6 host holds colons itself, so its brackets must be resolved before a port is sought:
    // "[::1]:8080" gives host "::1" and port text "8080".
    if (authority.startsWithChar ('['))
    {
        const auto close = authority.indexOfChar (']');

        if (close < 0)
            return false;

        result.host = authority.substring (1, close);
        const auto tail = authority.substring (close + 1);

        if (tail.isNotEmpty())
        {
            if (! tail.startsWithChar (':'))
                return false;

            portText = tail.substring (1);
        }
    }
    else
    {
        // A colon with nothing after it leaves the port text empty, which selects the scheme's
        // default port below.
        result.host = authority.upToFirstOccurrenceOf (":", false, false);

        if (authority.containsChar (':'))
            portText = authority.fromFirstOccurrenceOf (":", false, false);
    }

    result.host = result.host.toLowerCase();

    // Some URL parsers read a backslash as a slash and would see another host, so such a host is
    // refused.
    if (result.host.isEmpty() || result.host.containsAnyOf (" \t\r\n\\"))
        return false;

    if (portText.isNotEmpty())
    {
        // Five digits at most keep the number within an int: 99999 still converts and then fails
        // the range test.
        if (! portText.containsOnly ("0123456789") || portText.length() > 5)
            return false;

        result.port = portText.getIntValue();

        if (result.port <= 0 || result.port > 65535)
            return false;
    }
    else
    {
        result.port = result.scheme == "https" ? 443 : 80;
    }

    return true;
}

juce::String SiteAddress::originOf (const juce::String& url)
{
    Parts parts;

    if (! split (url, parts))
        return {};

    // split removed the IPv6 brackets; without them the port could not be told from the address.
    // The port is written even when it is the default, so a URL that spells out 443 matches an
    // https one that does not.
    const auto host = parts.host.containsChar (':') ? "[" + parts.host + "]" : parts.host;
    return parts.scheme + "://" + host + ":" + juce::String (parts.port);
}

bool SiteAddress::isSameOrigin (const juce::String& a, const juce::String& b)
{
    const auto originA = originOf (a);
    // Two URLs that cannot be split both give an empty text and must not count as the same origin.
    return originA.isNotEmpty() && originA == originOf (b);
}

bool SiteAddress::isLoopbackHost (const juce::String& host)
{
    const auto h = host.toLowerCase();

    if (h == "localhost" || h == "::1")
        return true;

    // 127.0.0.0/8 written as a dotted quad
    juce::StringArray octets;
    octets.addTokens (h, ".", {});

    if (octets.size() != 4 || octets[0] != "127")
        return false;

    // Empty parts survive the tokenizing, so "127..0.1" has four and is refused here for its empty
    // second one.
    for (auto& o : octets)
        if (o.isEmpty() || o.length() > 3 || ! o.containsOnly ("0123456789") || o.getIntValue() > 255)
            return false;

    return true;
}

juce::Result SiteAddress::checkBaseUrl (const juce::String& url)
{
    Parts parts;

    if (! split (url, parts))
        return juce::Result::fail ("The site address \"" + url + "\" is not an http or https URL with a host.");

    if (parts.rest.containsAnyOf ("?#"))
        return juce::Result::fail ("The site address \"" + url + "\" must not carry a query or fragment.");

    if (parts.scheme != "https" && ! isLoopbackHost (parts.host))
        return juce::Result::fail ("The site address \"" + url + "\" must use https (plain http is allowed only for a loopback host).");

    return juce::Result::ok();
}

juce::String SiteAddress::resolveLocation (const juce::String& currentUrl, const juce::String& location)
{
    const auto loc = location.trim();

    if (loc.isEmpty())
        return {};

    Parts current;

    if (! split (currentUrl, current))
        return {};

    if (loc.contains ("://"))
    {
        Parts target;
        return split (loc, target) ? loc : juce::String();
    }

    const auto host = current.host.containsChar (':') ? "[" + current.host + "]" : current.host;
    const auto origin = current.scheme + "://" + host + ":" + juce::String (current.port);

    // Must come before the single "/" test, which would match too and take the host for a path.
    if (loc.startsWith ("//"))
    {
        Parts target;
        const auto absolute = current.scheme + ":" + loc;
        return split (absolute, target) ? absolute : juce::String();
    }

    if (loc.startsWithChar ('/'))
        return origin + loc;

    // relative to the current path's folder
    auto path = current.rest.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);

    // A query alone keeps the full current path: "/a/b?x" with "?y" gives "/a/b?y".
    if (loc.startsWithChar ('?'))
        return origin + (path.isEmpty() ? "/" : path) + loc;

    // Drops the last segment but keeps its slash: "/a/b" with "c" gives "/a/c".
    path = path.upToLastOccurrenceOf ("/", true, false);

    if (path.isEmpty())
        path = "/";

    return origin + path + loc;
}

juce::String siteBaseUrl()
{
    return SiteAddress::configuredBaseUrl();
}
} // namespace kestro::licensing
