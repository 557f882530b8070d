#pragma once

#include <juce_core/juce_core.h>

#include <curl/curl.h>

#include <vector>

namespace kestro::licensing
{
/** A thread's libcurl handles, kept from one transfer to the next, and the connections the
    handles keep open for the thread's next requests.

    A kept connection on which bytes have come since its last answer carries no further request:
    libcurl would read them as the start of the next answer.
*/
class KeptConnections
{
public:
    KeptConnections() = default;
    ~KeptConnections();

    /** The handles, made on first use; null when libcurl could not make one. */
    CURL* easyHandle();
    CURLM* multiHandle();

    /** Has the easy handle open and close its sockets through this, for the present transfer. */
    void watchSocketsOf (CURL* easy);

    /** Closes the kept connections when one has bytes waiting that no request asked for. */
    void dropIfAnyHasStrayBytes();

    /** Notes that a connection carries frames (HTTP/2 and later): the site may send one on it
        between answers, and no answer is read from bytes that came before it. */
    void noteFramed (curl_socket_t socket);

    /** Closes every kept connection: libcurl closes none alone on request, so a connection that
        must not carry another request takes the others with it. */
    void dropAll();

    /** Whether bytes written on one of the connections wait for the peer's acknowledgement: only
        the transfer under way writes, so these are its request's, on the connection it went out on. */
    bool hasUnacknowledgedBytes() const;

    /** Sockets opened so far: a transfer during which none was opened went over a kept connection. */
    int getOpenedCount() const noexcept { return opened; }

private:
    static curl_socket_t openSocket (void* self, curlsocktype, curl_sockaddr* address);
    static int closeSocket (void* self, curl_socket_t socket);

    struct Socket
    {
        curl_socket_t socket;
        bool framed;
    };

    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    std::vector<Socket> sockets; // open now, in use or kept
    int opened = 0;

    JUCE_DECLARE_NON_COPYABLE (KeptConnections)
};
} // namespace kestro::licensing
