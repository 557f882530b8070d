#pragma once

#include <juce_core/juce_core.h>

namespace kestro::licensing
{
/** The maker's web site address and the origin rules for what is sent to it.

        The base URL is compiled in and may be replaced with the environment
        variable KESTRO_SITE_URL. Plain http is accepted only for a loopback host.
    */
class SiteAddress
{
public:
    /** The parts of an http(s) URL that make up its origin. */
    struct Parts
    {
        juce::String scheme; // lower case
        juce::String host; // lower case, IPv6 without brackets
        int port = 0; // the scheme's default when none is given
        juce::String rest; // path, query and fragment as given ("" or starting with "/", "?" or "#")
    };

    /** The compiled-in default base URL. */
    static juce::String defaultBaseUrl();

    /** KESTRO_SITE_URL when set and not empty, else the default; a trailing "/" is removed. */
    static juce::String configuredBaseUrl();

    /** Checks a base URL: http(s), a host, nothing after it but an optional path,
            and https unless the host is loopback. */
    static juce::Result checkBaseUrl (const juce::String& url);

    /** Splits an absolute http or https URL; false for anything else (other schemes, no host). */
    static bool split (const juce::String& url, Parts& result);

    /** "scheme://host:port" of an absolute http(s) URL, or an empty text. */
    static juce::String originOf (const juce::String& url);

    static bool isSameOrigin (const juce::String& a, const juce::String& b);
    static bool isLoopbackHost (const juce::String& host);

    /** Resolves a redirect's Location against the URL that answered with it; empty when the
            result is not an http(s) URL. */
    static juce::String resolveLocation (const juce::String& currentUrl, const juce::String& location);
};

/** The site base URL (scheme and host, no trailing "/"), as the program uses it for its links. */
juce::String siteBaseUrl();
} // namespace kestro::licensing
