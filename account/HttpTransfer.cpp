#include "HttpTransfer.h"

#include "platform/FileDescriptor.h"

#include <curl/curl.h>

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
        juce::uint32 lastActivityMs = juce::Time::getMillisecondCounter();
        bool overLimit = false;
        size_t received = 0; // of the body, which is sized ahead when its length is declared
    };

    size_t onHeader (char* data, size_t size, size_t count, void* userData)
    {
        auto& state = *static_cast<TransferState*> (userData);
        const auto bytes = size * count;
        state.lastActivityMs = juce::Time::getMillisecondCounter();

        const auto line = juce::String::fromUTF8 (data, (int) bytes).trimEnd();

        if (line.startsWith ("HTTP/"))
        {
            // a new status line (after 100 Continue, say) starts a new header set
            state.response.headers.clear();
            state.response.status = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
        }
        else if (line.containsChar (':'))
        {
            const auto name = line.upToFirstOccurrenceOf (":", false, false).trim();
            const auto value = line.fromFirstOccurrenceOf (":", false, false).trim();
            const auto existing = state.response.headers[name];
            state.response.headers.set (name, existing.isEmpty() ? value : existing + "," + value);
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

    curl_socket_t openSocket (void*, curlsocktype, curl_sockaddr* address)
    {
        // A connection kept for the next request would otherwise live on in every program
        // started meanwhile, the plug-in scanner's worker among them.
        return kestro::platform::openSocketNotInherited (address->family, address->socktype, address->protocol);
    }

    /** A thread's libcurl handles, kept between its transfers: the connections stay in the
        multi handle's cache, and neither handle is built again for every picture. */
    struct ThreadHandles
    {
        ~ThreadHandles()
        {
            if (easy != nullptr)
                curl_easy_cleanup (easy);

            if (multi != nullptr)
                curl_multi_cleanup (multi);
        }

        CURL* easy = nullptr;
        CURLM* multi = nullptr;
    };

    struct SList
    {
        ~SList()
        {
            if (list != nullptr)
                curl_slist_free_all (list);
        }

        curl_slist* list = nullptr;
    };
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

    thread_local ThreadHandles handles;

    if (handles.easy == nullptr)
        handles.easy = curl_easy_init();
    else
        curl_easy_reset (handles.easy);

    if (handles.multi == nullptr)
        handles.multi = curl_multi_init();

    CURL* easy = handles.easy;
    CURLM* multiHandle = handles.multi;

    if (easy == nullptr || multiHandle == nullptr)
    {
        response.error = "libcurl could not be initialised";
        return response;
    }

    TransferState state { request, response, easy };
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
    curl_easy_setopt (easy, CURLOPT_OPENSOCKETFUNCTION, openSocket);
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
    bool done = false, timedOut = false, pastDeadline = false;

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

        curl_multi_poll (multiHandle, nullptr, 0, 50, nullptr);
    }

    {
        const std::lock_guard<std::mutex> sl (multiLock);
        multi = nullptr;
    }

    response.body.setSize (state.received);

    response.cancelled = cancelled.load() && ! done;
    response.obtained = response.status > 0;

    if (response.cancelled)
        response.error = "cancelled";
    else if (timedOut)
        response.error = "timed out after " + juce::String (timeoutMs) + " ms without data";
    else if (pastDeadline)
        response.error = "not finished within " + juce::String (request.deadlineMs) + " ms";
    else if (state.overLimit)
        response.error = "response body larger than " + juce::String ((juce::int64) request.maxBodyBytes) + " bytes";
    else if (result != CURLE_OK)
        response.error = curl_easy_strerror (result);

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
    }

    curl_multi_remove_handle (multiHandle, easy);

    return response;
}
} // namespace kestro::licensing
