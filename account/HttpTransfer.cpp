#include "HttpTransfer.h"

#include "KeptConnections.h"

#include "platform/FileDescriptor.h"

#include <curl/curl.h>

#include <map>
#include <unordered_map>
#include <vector>

namespace kestro::licensing
{
namespace
{
    void initialiseCurlOnce()
    {
        static std::once_flag once;
        std::call_once (once, []
                        { curl_global_init (CURL_GLOBAL_DEFAULT); });
    }

    struct TransferState
    {
        const HttpTransfer::Request& request;
        HttpTransfer::Response& response;
        CURL* easy;
        KeptConnections& kept;
        int openedBefore = kept.getOpenedCount();
        juce::uint32 lastActivityMs = juce::Time::getMillisecondCounter();
        juce::uint32 sentMs = 0;
        bool reused = false; // reused: the request went out over a kept connection
        bool answerStarted = false;
        bool overLimit = false;
        size_t received = 0; // of the body, which is sized ahead when its length is declared

        // The present answer's header fields, a name's lines joined at the end: looking each line
        // up among those before it costs the square of their number.
        std::vector<std::pair<juce::String, juce::StringArray>> fields {};
        std::unordered_map<juce::String, size_t> fieldPlaces {}; // by lower-cased name
        int headerLines = 0; // of the whole exchange, interim answers included
        bool tooManyHeaderLines = false;

        void takeFields()
        {
            std::map<juce::String, juce::String> joined;

            for (const auto& [name, values] : fields)
                joined.emplace (name, values.joinIntoString (","));

            response.headers.addMap (joined);
        }
    };

    size_t onHeader (char* data, size_t size, size_t count, void* userData)
    {
        auto& state = *static_cast<TransferState*> (userData);
        const auto bytes = size * count;
        state.lastActivityMs = juce::Time::getMillisecondCounter();
        state.answerStarted = true;

        if (++state.headerLines > HttpTransfer::maxHeaderLines)
        {
            state.tooManyHeaderLines = true;
            return 0; // makes libcurl stop with a write error
        }

        const auto line = juce::String::fromUTF8 (data, (int) bytes).trimEnd();

        if (line.startsWith ("HTTP/"))
        {
            // a new status line (after 100 Continue, say) starts a new header set
            state.fields.clear();
            state.fieldPlaces.clear();
            state.response.status = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
        }
        else if (line.containsChar (':'))
        {
            const auto name = line.upToFirstOccurrenceOf (":", false, false).trim();
            const auto value = line.fromFirstOccurrenceOf (":", false, false).trim();
            const auto [place, isNew] = state.fieldPlaces.try_emplace (name.toLowerCase(), state.fields.size());

            if (isNew)
                state.fields.emplace_back (name, juce::StringArray());

            if (value.isNotEmpty())
                state.fields[place->second].second.add (value);
        }

        return bytes;
    }

    size_t onBody (char* data, size_t size, size_t count, void* userData)
    {
        auto& state = *static_cast<TransferState*> (userData);
        const auto bytes = size * count;
        state.lastActivityMs = juce::Time::getMillisecondCounter();

        if (state.received + bytes > state.request.maxBodyBytes)
        {
            state.overLimit = true;
            return 0; // makes libcurl stop with a write error
        }

        auto& body = state.response.body;

        // Grown a chunk at a time, a body is copied again at every chunk.
        if (state.received == 0)
        {
            // The length as libcurl reads it, which the body is checked against at the end.
            curl_off_t declared = -1;
            curl_easy_getinfo (state.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);

            // a length a server only claims is not all taken at once
            constexpr size_t mostAhead = 16u * 1024u * 1024u;
            body.ensureSize (juce::jmin ((size_t) juce::jmax ((curl_off_t) 0, declared), state.request.maxBodyBytes, mostAhead));
        }

        if (state.received + bytes > body.getSize())
            body.ensureSize (juce::jmin (state.request.maxBodyBytes, juce::jmax (state.received + bytes, body.getSize() * 2)));

        body.copyFrom (data, state.received, bytes);
        state.received += bytes;
        return bytes;
    }

    int onRequestReady (void* userData, char*, char*, int, int)
    {
        // Called once a connection is there, new or kept, just before the request goes out on it.
        auto& state = *static_cast<TransferState*> (userData);
        state.sentMs = juce::Time::getMillisecondCounter();
        state.reused = state.kept.getOpenedCount() == state.openedBefore;
        return CURL_PREREQFUNC_OK;
    }

    KeptConnections& threadConnections()
    {
        thread_local KeptConnections kept;
        return kept;
    }

    struct SList
    {
        ~SList()
        {
            if (list != nullptr)
                curl_slist_free_all (list);
        }

        curl_slist* list = nullptr;
    };

    /** Whether an answer's framing let libcurl keep its connection: one it closed all the same
        came with bytes past the answer. */
    bool framedToKeepItsConnection (CURL* easy, const HttpTransfer::Response& response, curl_off_t declared)
    {
        long version = 0;
        curl_easy_getinfo (easy, CURLINFO_HTTP_VERSION, &version);

        const auto connection = response.headers["Connection"].toLowerCase();
        const auto kept = version == CURL_HTTP_VERSION_1_0 ? connection.contains ("keep-alive") : ! connection.contains ("close");
        return kept && (declared >= 0 || response.headers["Transfer-Encoding"].containsIgnoreCase ("chunked"));
    }
} // namespace

HttpTransfer::HttpTransfer()
{
    initialiseCurlOnce();
}

HttpTransfer::~HttpTransfer() = default;

void HttpTransfer::cancel()
{
    cancelled = true;

    const std::lock_guard<std::mutex> sl (multiLock);

    if (multi != nullptr)
        curl_multi_wakeup (static_cast<CURLM*> (multi));
}

bool HttpTransfer::isSafeToRepeat (const juce::String& method)
{
    const auto m = method.toUpperCase();
    return m == "GET" || m == "HEAD" || m == "OPTIONS" || m == "PUT" || m == "DELETE";
}

HttpTransfer::Response HttpTransfer::perform (const Request& request)
{
    Response response;

    if (cancelled)
    {
        response.cancelled = true;
        response.error = "cancelled";
        return response;
    }

    {
        juce::String scheme = request.url.upToFirstOccurrenceOf ("://", false, false).toLowerCase();

        if (scheme != "http" && scheme != "https")
        {
            response.error = "only http and https URLs are opened";
            return response;
        }
    }

    // Bytes that came on a kept connection since its last answer would be read as this answer.
    threadConnections().dropIfAnyHasStrayBytes();

    const auto startedMs = juce::Time::getMillisecondCounter();
    bool spoiled = false;
    response = performOnce (request, spoiled);

    if (! spoiled || ! isSafeToRepeat (request.method) || cancelled)
        return response;

    auto again = request;

    if (request.deadlineMs > 0)
    {
        again.deadlineMs = request.deadlineMs - (int) (juce::Time::getMillisecondCounter() - startedMs);

        if (again.deadlineMs <= 0)
            return response;
    }

    threadConnections().dropAll();
    return performOnce (again, spoiled);
}

HttpTransfer::Response HttpTransfer::performOnce (const Request& request, bool& spoiled)
{
    Response response;
    spoiled = false;

    auto& kept = threadConnections();
    CURL* easy = kept.easyHandle();
    CURLM* multiHandle = kept.multiHandle();

    if (easy == nullptr || multiHandle == nullptr)
    {
        response.error = "libcurl could not be initialised";
        return response;
    }

    curl_easy_reset (easy);

    TransferState state { request, response, easy, kept };
    SList headerList;

    for (int i = 0; i < request.headers.size(); ++i)
    {
        const auto line = request.headers.getAllKeys()[i] + ": " + request.headers.getAllValues()[i];
        headerList.list = curl_slist_append (headerList.list, line.toRawUTF8());
    }

    const auto timeoutMs = juce::jmax (1, request.timeoutMs);
    const auto startedMs = juce::Time::getMillisecondCounter();

    curl_easy_setopt (easy, CURLOPT_URL, request.url.toRawUTF8());
    curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
    kept.watchSocketsOf (easy);
    curl_easy_setopt (easy, CURLOPT_PREREQFUNCTION, onRequestReady);
    curl_easy_setopt (easy, CURLOPT_PREREQDATA, &state);
    // libcurl counts whole seconds, and lets a connection go once it was idle longer than this many
    curl_easy_setopt (easy, CURLOPT_MAXAGE_CONN, (long) (keptIdleMs / 1000 - 1));
    // Over a kept connection a request may meet an answer to none, or a site that is gone: only
    // one that may go out twice is sent where it may have to be sent again.
    curl_easy_setopt (easy, CURLOPT_FRESH_CONNECT, isSafeToRepeat (request.method) ? 0L : 1L);
    curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) timeoutMs);
    curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt (easy, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, &state);

    if (headerList.list != nullptr)
        curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headerList.list);

    const auto method = request.method.toUpperCase();

    if (request.sendBody || method == "POST")
    {
        curl_easy_setopt (easy, CURLOPT_POST, 1L);
        curl_easy_setopt (easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) (request.sendBody ? request.body.getSize() : 0));
        curl_easy_setopt (easy, CURLOPT_POSTFIELDS, request.sendBody ? static_cast<const char*> (request.body.getData()) : "");

        if (method != "POST")
            curl_easy_setopt (easy, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
    }
    else
    {
        curl_easy_setopt (easy, CURLOPT_HTTPGET, 1L);

        if (method != "GET")
            curl_easy_setopt (easy, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
    }

    curl_multi_add_handle (multiHandle, easy);

    {
        const std::lock_guard<std::mutex> sl (multiLock);
        multi = multiHandle;
    }

    CURLcode result = CURLE_OK;
    bool done = false, timedOut = false, pastDeadline = false, keptSilent = false, peerTookRequest = false;

    while (! done)
    {
        if (cancelled)
            break;

        int running = 0;

        if (curl_multi_perform (multiHandle, &running) != CURLM_OK)
        {
            result = CURLE_FAILED_INIT;
            break;
        }

        int queued = 0;

        while (auto* msg = curl_multi_info_read (multiHandle, &queued))
        {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy)
            {
                result = msg->data.result;
                done = true;
            }
        }

        if (done || running == 0)
        {
            done = true;
            break;
        }

        const auto nowMs = juce::Time::getMillisecondCounter();

        if (nowMs - state.lastActivityMs > (juce::uint32) timeoutMs)
        {
            timedOut = true;
            break;
        }

        if (request.deadlineMs > 0 && nowMs - startedMs > (juce::uint32) request.deadlineMs)
        {
            pastDeadline = true;
            break;
        }

        if (state.reused && ! state.answerStarted && ! peerTookRequest && nowMs - state.sentMs > (juce::uint32) keptSilenceMs)
        {
            // A peer that acknowledged the request is there, however slow the site behind it.
            if (kept.hasUnacknowledgedBytes())
            {
                keptSilent = true;
                break;
            }

            peerTookRequest = true;
        }

        curl_multi_poll (multiHandle, nullptr, 0, 50, nullptr);
    }

    {
        const std::lock_guard<std::mutex> sl (multiLock);
        multi = nullptr;
    }

    response.body.setSize (state.received);
    state.takeFields();

    response.cancelled = cancelled.load() && ! done;
    response.obtained = response.status > 0 && ! state.tooManyHeaderLines;

    if (response.cancelled)
        response.error = "cancelled";
    else if (timedOut)
        response.error = "timed out after " + juce::String (timeoutMs) + " ms without data";
    else if (keptSilent)
        response.error = "no answer over a kept connection within " + juce::String (keptSilenceMs) + " ms";
    else if (pastDeadline)
        response.error = "not finished within " + juce::String (request.deadlineMs) + " ms";
    else if (state.overLimit)
        response.error = "response body larger than " + juce::String ((juce::int64) request.maxBodyBytes) + " bytes";
    else if (state.tooManyHeaderLines)
        response.error = "more than " + juce::String (maxHeaderLines) + " header lines";
    else if (result != CURLE_OK)
        response.error = curl_easy_strerror (result);

    bool pastAnswer = false;

    if (done && result == CURLE_OK)
    {
        long code = 0;

        if (curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code > 0)
            response.status = (int) code;

        response.obtained = response.status > 0;

        curl_off_t declared = -1;
        curl_easy_getinfo (easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);

        response.complete = declared < 0 || (curl_off_t) response.body.getSize() == declared;

        if (! response.complete)
            response.error = "body shorter than its Content-Length";

        curl_socket_t socket = CURL_SOCKET_BAD;
        curl_easy_getinfo (easy, CURLINFO_ACTIVESOCKET, &socket);
        long version = 0;
        curl_easy_getinfo (easy, CURLINFO_HTTP_VERSION, &version);

        // Bytes past the answer: libcurl closed a connection the answer's framing kept, having read
        // more than the answer in one go, or they wait on it now. Frames tell their own lengths.
        if (version >= CURL_HTTP_VERSION_2_0)
            kept.noteFramed (socket);
        else
            pastAnswer = socket == CURL_SOCKET_BAD ? framedToKeepItsConnection (easy, response, declared)
                                                   : kestro::platform::hasBytesWaiting ((int) socket);
    }

    curl_multi_remove_handle (multiHandle, easy);

    // On a kept connection, an answer that never began, does not parse or overran its length may
    // belong to another request or to none: a new connection answers this one.
    const auto unreadable = result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_WEIRD_SERVER_REPLY;
    const auto neverBegan = ! state.answerStarted && (timedOut || keptSilent || result != CURLE_OK);
    spoiled = state.reused && ! response.cancelled && ! pastDeadline && ! state.overLimit && (neverBegan || unreadable || pastAnswer);

    return response;
}
} // namespace kestro::licensing
