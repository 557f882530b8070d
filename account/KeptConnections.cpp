/*
 * Lends out one curl easy handle and one multi handle, made on first use, and keeps its own list
 * of the sockets libcurl has open. watchSocketsOf routes opening and closing through two static
 * callbacks, which add to that list and take from it; the checks for stray or unacknowledged bytes
 * then walk the list. Dropping the connections destroys the multi handle, and multiHandle makes
 * another when next asked.
 */
#include "KeptConnections.h"

#include "platform/FileDescriptor.h"

#include <algorithm>

namespace kestro::licensing
{
KeptConnections::~KeptConnections()
{
    // Cleanup can close sockets and so call back into closeSocket; the list is still alive here,
    // since members are destroyed only after this body.
    if (easy != nullptr)
        curl_easy_cleanup (easy);

    if (multi != nullptr)
        curl_multi_cleanup (multi);
}

CURL* KeptConnections::easyHandle()
{
    if (easy == nullptr)
        easy = curl_easy_init();

    return easy;
}

CURLM* KeptConnections::multiHandle()
{
    if (multi == nullptr)
        multi = curl_multi_init();

    return multi;
}

void KeptConnections::watchSocketsOf (CURL* handle)
{
    curl_easy_setopt (handle, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    curl_easy_setopt (handle, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt (handle, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
    curl_easy_setopt (handle, CURLOPT_CLOSESOCKETDATA, this);
}

void KeptConnections::dropIfAnyHasStrayBytes()
{
    // Called between transfers, when every socket left is a kept connection.
    if (std::any_of (sockets.begin(), sockets.end(), [] (const Socket& s)
                     { return ! s.framed && kestro::platform::hasBytesWaiting ((int) s.socket); }))
        dropAll();
}

bool KeptConnections::hasUnacknowledgedBytes() const
{
    return std::any_of (sockets.begin(), sockets.end(), [] (const Socket& s)
                        { return kestro::platform::unacknowledgedBytes ((int) s.socket) > 0; });
}

void KeptConnections::noteFramed (curl_socket_t socket)
{
    for (auto& s : sockets)
        if (s.socket == socket)
            s.framed = true;
}

void KeptConnections::dropAll()
{
    // The multi handle holds the connection cache; the easy handle keeps none between transfers.
    if (multi != nullptr)
    {
        // Closing the cached connections runs closeSocket for the watched ones, which takes them
        // off the list, so nothing is cleared here.
        curl_multi_cleanup (multi);
        multi = nullptr;
    }
}

curl_socket_t KeptConnections::openSocket (void* self, curlsocktype, curl_sockaddr* address)
{
    // A connection kept for the next request would otherwise live on in every program
    // started meanwhile, the plug-in scanner's worker among them.
    const auto s = kestro::platform::openSocketNotInherited (address->family, address->socktype, address->protocol);

    if (s >= 0)
    {
        auto& kept = *static_cast<KeptConnections*> (self);
        kept.sockets.push_back ({ (curl_socket_t) s, false });
        ++kept.opened;
    }

    return (curl_socket_t) s;
}

int KeptConnections::closeSocket (void* self, curl_socket_t socket)
{
    auto& kept = *static_cast<KeptConnections*> (self);
    // The entry goes before the descriptor is closed: the system may give the same number to a new
    // socket at once.
    kept.sockets.erase (std::remove_if (kept.sockets.begin(), kept.sockets.end(), [socket] (const Socket& s)
                                        { return s.socket == socket; }),
                        kept.sockets.end());
    return kestro::platform::FileDescriptor ((int) socket).close() ? 0 : 1;
}
} // namespace kestro::licensing
