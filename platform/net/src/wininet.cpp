// Sessions and requests over libcurl's multi interface: a request is pumped on the
// calling thread while it waits (for the headers, then for body bytes), so reads
// block like WinInet's and a close from another thread wakes them.
#include "net/wininet.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "http_headers.h"
#include "win/lasterror.h"
#include "win/strings.h"

#ifndef ERROR_ARITHMETIC_OVERFLOW
#define ERROR_ARITHMETIC_OVERFLOW 534L
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Settings only; no connection belongs to a session. A request takes what it needs when it is
// opened, so later changes reach only later requests, and closing the session leaves open requests
// running.
struct Session {
    std::string agent;
    DWORD access = INTERNET_OPEN_TYPE_PRECONFIG;
    std::string proxy;
    std::string bypass;
    DWORD connectTimeout = 30000;
    DWORD receiveTimeout = 30000;
};

// A body larger than this waits in libcurl (paused) until the reader catches up.
constexpr size_t kMaxBuffered = 1u << 20;
constexpr long kMaxRedirects = 10;

// One transfer with everything libcurl points back into: the error buffer, the header list and the
// callbacks' user pointer. It must therefore stay at one address for as long as the easy handle
// lives, which the shared_ptr and the destructor ensure.
struct Request {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* extraHeaders = nullptr;
    char curlError[CURL_ERROR_SIZE] = {};
    DWORD receiveTimeout = 30000;
    bool followRedirects = true;

    net::detail::HeaderBlock headers;
    bool headersDone = false;
    bool blockHasLocation = false;
    bool invalidAnswer = false;

    std::string body;
    // Bytes before bodyPos have been handed to the reader; body.size() - bodyPos is what is still
    // unread.
    size_t bodyPos = 0;
    bool paused = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    // Body bytes taken in so far. Pump compares it with an earlier value to tell whether the
    // transfer is moving.
    uint64_t received = 0;

    // Set by InternetCloseHandle without taking `use`, because a blocked reader holds that mutex
    // for its whole wait. That is why it is atomic while the other state is plain.
    std::atomic<bool> closed{false};
    std::mutex use; // one reader at a time

    ~Request()
    {
        // The easy handle leaves the multi handle before either is destroyed, and the header list
        // goes last because the easy handle refers to it without owning a copy.
        if (multi && easy)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        if (extraHeaders)
            curl_slist_free_all(extraHeaders);
    }
};

// What a handle stands for: exactly one of the two pointers is set, and the functions tell a wrong
// handle type from an unknown handle by which one is null.
struct Entry {
    std::shared_ptr<Session> session;
    std::shared_ptr<Request> request;
};

// Guards the table and the id counter, and is held only for short table work, never during a
// transfer.
std::mutex g_lock;
std::map<uintptr_t, Entry> g_handles;
// Ids are issued once; a stale handle never names a newer object.
uintptr_t g_nextId = 0x4E00;

// Written by Fail and read by InternetGetLastResponseInfoW. Being per thread, it has to be asked
// for on the thread whose call failed.
thread_local std::string t_lastResponse;

// The result is a number dressed as a pointer and must not be dereferenced. The counter is raised
// before use, so the first handle is 0x4E04 and none is null.
HINTERNET Issue(Entry e)
{
    std::lock_guard lk(g_lock);
    uintptr_t id = g_nextId += 4;
    g_handles.emplace(id, std::move(e));
    return reinterpret_cast<HINTERNET>(id);
}

// Copies the shared pointers out under the lock, so the object outlives a close by another thread
// until the caller's Entry goes out of scope.
bool Lookup(HINTERNET h, Entry& out)
{
    std::lock_guard lk(g_lock);
    auto it = g_handles.find(reinterpret_cast<uintptr_t>(h));
    if (it == g_handles.end())
        return false;
    out = it->second;
    return true;
}

// Sets both the error code and the detail text. A failure without detail clears the text of an
// earlier one, so the two stay in step.
BOOL Fail(DWORD error, std::string detail = {})
{
    t_lastResponse = std::move(detail);
    SetLastError(error);
    return FALSE;
}

// Runs once per process. InternetOpenW is the place to call it, since a request cannot be opened
// without a session handle.
void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

DWORD MapCurlError(CURLcode c)
{
    switch (c) {
    case CURLE_OK: return ERROR_SUCCESS;
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_TOO_MANY_REDIRECTS: return ERROR_HTTP_REDIRECT_FAILED;
    // libcurl reports an untrusted issuer, an expired certificate and a wrong host name with this
    // one code; the detail text kept by Fail tells them apart.
    case CURLE_PEER_FAILED_VERIFICATION: return ERROR_INTERNET_INVALID_CA;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return ERROR_INTERNET_SECURE_FAILURE;
    case CURLE_PARTIAL_FILE: return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING: return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_ABORTED_BY_CALLBACK:
    // OnBody makes libcurl end with a write error once the handle is closed, hence the cancelled
    // code.
    case CURLE_WRITE_ERROR: return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INTERNET_EXTENDED_ERROR;
    }
}

// libcurl calls this for each header line, including those of interim answers and redirect hops.
// It decides when the final answer's headers are in: a followed 302 with a Location ends its block
// without setting headersDone, and the 200 after it sets it. With redirects switched off the 302
// itself counts as final, so the caller can read its Location. Returning fewer than `bytes` would
// abort the transfer.
size_t OnHeader(char* data, size_t size, size_t n, void* user)
{
    auto* r = static_cast<Request*>(user);
    const size_t bytes = size * n;
    std::string_view line(data, bytes);
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/")
        r->blockHasLocation = false;
    bool wasComplete = r->headers.Complete();
    bool complete = r->headers.Feed(line);
    // Kept apart from the block's own flag, which the next status line resets; once set, this one
    // stays.
    if (!r->headers.Valid())
        r->invalidAnswer = true;
    if (!complete) {
        if (r->headers.Field("Location"))
            r->blockHasLocation = true;
        return bytes;
    }
    // Trailer lines after a chunked body arrive here too, with the block already complete, and
    // must not be judged as a new answer.
    if (!wasComplete) {
        int status = r->headers.Status();
        bool interim = status >= 100 && status < 200;
        bool redirect = r->followRedirects && r->blockHasLocation &&
                        (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
        if (!interim && !redirect)
            r->headersDone = true;
    }
    return bytes;
}

size_t OnBody(char* data, size_t size, size_t n, void* user)
{
    auto* r = static_cast<Request*>(user);
    const size_t bytes = size * n;
    if (r->closed)
        return CURL_WRITEFUNC_ERROR;
    // When pausing, nothing of this chunk is taken: libcurl keeps it and delivers it again after
    // the transfer is resumed. The test comes before the append, so the buffer can pass the limit
    // by up to one chunk.
    if (r->body.size() - r->bodyPos >= kMaxBuffered) {
        r->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Storage is reused only once the reader has taken everything, which avoids moving unread
    // bytes to the front.
    if (r->bodyPos > 0 && r->bodyPos == r->body.size()) {
        r->body.clear();
        r->bodyPos = 0;
    }
    r->body.append(data, bytes);
    r->received += bytes;
    // Body bytes prove that the headers are over.
    r->headersDone = true;
    return bytes;
}

// Runs the transfer until `ready` holds, the transfer ends, the handle is closed or
// nothing arrives for the receive timeout. ERROR_SUCCESS when `ready` holds or the
// transfer ended; the error to report otherwise.
template <class Ready> DWORD Pump(Request& r, Ready ready)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(r.receiveTimeout);
    // Only body bytes or the final headers count as progress. While a request is being opened,
    // name lookup, connecting and all redirect hops therefore share one receive timeout;
    // afterwards each arrival of data starts it anew.
    uint64_t seen = r.received;
    bool seenHeaders = r.headersDone;
    for (;;) {
        if (r.closed)
            return ERROR_INTERNET_OPERATION_CANCELLED;
        if (ready() || r.finished)
            return ERROR_SUCCESS;
        // Resumes only when there is room again, otherwise OnBody would pause at once. The flag is
        // cleared first because libcurl may deliver the held chunk, and so set it again, from
        // within curl_easy_pause.
        if (r.paused && r.body.size() - r.bodyPos < kMaxBuffered) {
            r.paused = false;
            curl_easy_pause(r.easy, CURLPAUSE_CONT);
        }
        int running = 0;
        CURLMcode mc = curl_multi_perform(r.multi, &running);
        if (mc != CURLM_OK)
            return ERROR_INTERNET_INTERNAL_ERROR;
        int left = 0;
        // The transfer's own result comes only through this queue; curl_multi_perform reports just
        // the state of the multi handle.
        while (CURLMsg* m = curl_multi_info_read(r.multi, &left)) {
            if (m->msg == CURLMSG_DONE) {
                r.finished = true;
                r.result = m->data.result;
            }
        }
        // Tested again before sleeping, so data that has just arrived is returned without a wait.
        if (ready() || r.finished)
            return ERROR_SUCCESS;
        if (r.received != seen || r.headersDone != seenHeaders) {
            seen = r.received;
            seenHeaders = r.headersDone;
            deadline = Clock::now() + std::chrono::milliseconds(r.receiveTimeout);
        } else if (Clock::now() >= deadline) {
            return ERROR_INTERNET_TIMEOUT;
        }
        // Returns early on socket activity or on the wakeup sent by InternetCloseHandle. The 50 ms
        // cap bounds how late the deadline is noticed.
        curl_multi_poll(r.multi, nullptr, 0, 50, nullptr);
    }
}

std::string Utf8(LPCWSTR s) { return s ? win::Utf16ToUtf8(s) : std::string(); }

// Only the address is folded to lower case, so `scheme` must be given in lower case.
bool HasScheme(const std::string& url, const char* scheme)
{
    size_t n = std::strlen(scheme);
    if (url.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        if (c != scheme[i])
            return false;
    }
    return true;
}

void ConfigureProxy(CURL* easy, const Session& s)
{
    switch (s.access) {
    case INTERNET_OPEN_TYPE_DIRECT:
        // An empty proxy switches off the environment's too.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        break;
    case INTERNET_OPEN_TYPE_PROXY: {
        curl_easy_setopt(easy, CURLOPT_PROXY, s.proxy.c_str());
        if (!s.bypass.empty())
            curl_easy_setopt(easy, CURLOPT_NOPROXY, s.bypass.c_str());
        break;
    }
    default:
        // The environment's http_proxy, https_proxy and no_proxy, which libcurl reads itself.
        break;
    }
}

// WinInet's bypass list is separated by blanks or ";", with "<local>" for names without dots.
std::string BypassList(const std::string& in)
{
    std::string out, item;
    auto flush = [&] {
        if (item.empty())
            return;
        if (!out.empty())
            out += ',';
        out += item == "<local>" ? std::string("localhost,127.0.0.1,::1") : item;
        item.clear();
    };
    for (char c : in) {
        if (c == ';' || c == ' ' || c == ',' || c == '\t')
            flush();
        else
            item += c;
    }
    // The last item has no separator after it.
    flush();
    return out;
}

} // namespace

// Contacts nobody; the settings are only checked and stored. A null agent becomes an empty string,
// and then no user agent is set on the requests.
HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD)
{
    GlobalInit();
    if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
        accessType != INTERNET_OPEN_TYPE_PROXY) {
        Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto s = std::make_shared<Session>();
    s->agent = Utf8(agent);
    s->access = accessType;
    s->proxy = Utf8(proxy);
    s->bypass = BypassList(Utf8(proxyBypass));
    // An empty proxy string would tell libcurl to connect directly, so a named-proxy session
    // without a name is refused here.
    if (accessType == INTERNET_OPEN_TYPE_PROXY && s->proxy.empty()) {
        Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Issue(Entry{std::move(s), nullptr});
}

// Blocks the calling thread until the final headers are in. On failure the result is null, with
// the code in the last error and libcurl's text, if it gave one, in the response info.
HINTERNET InternetOpenUrlW(HINTERNET session, LPCWSTR url, LPCWSTR headers, DWORD headersLength, DWORD flags, DWORD_PTR)
{
    Entry e;
    if (!Lookup(session, e)) {
        Fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!e.session) {
        Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    if (!url || !*url) {
        Fail(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    const std::string address = Utf8(url);
    // An address without a scheme is refused here, while libcurl would guess one.
    if (!HasScheme(address, "http://") && !HasScheme(address, "https://")) {
        Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        return nullptr;
    }
    const Session& s = *e.session;
    auto r = std::make_shared<Request>();
    r->receiveTimeout = s.receiveTimeout;
    r->followRedirects = !(flags & INTERNET_FLAG_NO_AUTO_REDIRECT);
    r->easy = curl_easy_init();
    r->multi = curl_multi_init();
    if (!r->easy || !r->multi) {
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    CURL* c = r->easy;
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // The first check covers only the caller's address; this one keeps a redirect from leading to
    // another protocol.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, r->followRedirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without this libcurl may use signals for timeouts, which does not go with transfers on
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connectTimeout));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, r->curlError);
    if (!s.agent.empty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, s.agent.c_str());
    ConfigureProxy(c, s);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    // A plain pointer is enough: the request owns the easy handle and destroys it before its own
    // memory goes.
    curl_easy_setopt(c, CURLOPT_HEADERDATA, r.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, r.get());
    if (headers) {
        // Both 0 and -1 mean that the text ends at its terminator; any other length counts UTF-16
        // units, not bytes.
        std::u16string all = headersLength == static_cast<DWORD>(-1) || headersLength == 0
                                 ? std::u16string(headers)
                                 : std::u16string(headers, headersLength);
        std::string text = win::Utf16ToUtf8(all);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                line.pop_back();
            // Blank lines and lines without a colon are dropped. The list is kept in the request
            // because libcurl reads it during the transfer.
            if (!line.empty() && line.find(':') != std::string::npos)
                r->extraHeaders = curl_slist_append(r->extraHeaders, line.c_str());
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        if (r->extraHeaders)
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, r->extraHeaders);
    }
    curl_multi_add_handle(r->multi, c);

    HINTERNET h = Issue(Entry{nullptr, r});
    std::unique_lock use(r->use);
    DWORD err = Pump(*r, [&] { return r->headersDone; });
    // A transfer that failed after its headers (a body cut short) fails its reads instead.
    if (err == ERROR_SUCCESS && r->finished && r->result != CURLE_OK && !r->headersDone)
        err = MapCurlError(r->result);
    // Covers an answer that broke the header rules and a transfer that ended well without ever
    // giving a final header block.
    if (err == ERROR_SUCCESS && (r->invalidAnswer || !r->headersDone))
        err = ERROR_HTTP_INVALID_SERVER_RESPONSE;
    if (err != ERROR_SUCCESS) {
        std::string detail = r->curlError;
        use.unlock();
        // The id is already in the table and has to be taken out again. Fail comes after the
        // close, so that the reported error is the transfer's.
        InternetCloseHandle(h);
        Fail(err, detail);
        return nullptr;
    }
    // Body bytes that came along with the headers wait in the buffer. From here on the transfer
    // advances only while InternetReadFile pumps it.
    return h;
}

// Answers from the stored headers without any network traffic, but takes `use` and so waits for a
// read in progress. Each level fills `text`, `value` or both, and the flags choose which one is
// returned.
BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD index)
{
    Entry e;
    if (!Lookup(request, e))
        return Fail(ERROR_INVALID_HANDLE);
    if (!e.request)
        return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    if (!bufferLength)
        return Fail(ERROR_INVALID_PARAMETER);
    // Only the first occurrence can be asked for.
    if (index && *index != 0)
        return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
    Request& r = *e.request;
    std::lock_guard use(r.use);
    const DWORD level = infoLevel & 0xFFFF;
    const bool number = (infoLevel & HTTP_QUERY_FLAG_NUMBER) != 0;
    const bool number64 = (infoLevel & HTTP_QUERY_FLAG_NUMBER64) != 0;
    std::optional<std::string> text;
    std::optional<uint64_t> value;
    switch (level) {
    case HTTP_QUERY_STATUS_CODE:
        value = static_cast<uint64_t>(r.headers.Status());
        text = std::to_string(r.headers.Status());
        break;
    case HTTP_QUERY_STATUS_TEXT: text = r.headers.Reason(); break;
    case HTTP_QUERY_CONTENT_LENGTH:
        value = r.headers.ContentLength();
        if (value)
            text = std::to_string(*value);
        break;
    case HTTP_QUERY_CONTENT_TYPE: text = r.headers.Field("Content-Type"); break;
    case HTTP_QUERY_LOCATION: text = r.headers.Field("Location"); break;
    case HTTP_QUERY_RAW_HEADERS_CRLF: text = r.headers.Raw(); break;
    default: return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
    }
    if (number || number64) {
        // A missing Content-Length gives "not found", while a field that exists only as text, such
        // as Content-Type, gives "invalid query".
        if (!value) {
            if (!text)
                return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
            return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
        }
        // With both number flags set, the 64-bit form wins.
        DWORD need = number64 ? 8 : 4;
        if (!buffer || *bufferLength < need) {
            *bufferLength = need;
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        if (number64) {
            ULONGLONG v = *value;
            std::memcpy(buffer, &v, 8);
        } else {
            // A length of 4 GB or more does not fit a DWORD; the caller can ask again with
            // HTTP_QUERY_FLAG_NUMBER64.
            if (*value > 0xFFFFFFFFu)
                return Fail(ERROR_ARITHMETIC_OVERFLOW);
            DWORD v = static_cast<DWORD>(*value);
            std::memcpy(buffer, &v, 4);
        }
        *bufferLength = need;
        return TRUE;
    }
    if (!text)
        return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
    std::u16string wide = win::Utf8ToUtf16(*text);
    // Sizes are in bytes. The needed size includes the terminator, the size reported on success
    // does not: "OK" needs 6 and reports 4.
    DWORD need = static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t));
    if (!buffer || *bufferLength < need) {
        *bufferLength = need;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, wide.c_str(), need);
    *bufferLength = need - sizeof(char16_t);
    return TRUE;
}

// Copies what is buffered and pumps for more until the buffer is full or the body ends. Holding
// `use` throughout keeps two readers from mixing their bytes.
BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD toRead, LPDWORD read)
{
    if (!read)
        return Fail(ERROR_INVALID_PARAMETER);
    *read = 0;
    Entry e;
    if (!Lookup(file, e))
        return Fail(ERROR_INVALID_HANDLE);
    if (!e.request)
        return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    if (!buffer && toRead)
        return Fail(ERROR_INVALID_PARAMETER);
    Request& r = *e.request;
    std::lock_guard use(r.use);
    auto* out = static_cast<char*>(buffer);
    DWORD got = 0;
    while (got < toRead) {
        if (r.bodyPos < r.body.size()) {
            size_t n = std::min<size_t>(toRead - got, r.body.size() - r.bodyPos);
            std::memcpy(out + got, r.body.data() + r.bodyPos, n);
            r.bodyPos += n;
            got += static_cast<DWORD>(n);
            continue;
        }
        // Tested only when the buffer is empty, so bytes that came before the end are still
        // delivered.
        if (r.finished)
            break;
        DWORD err = Pump(r, [&] { return r.bodyPos < r.body.size(); });
        if (err != ERROR_SUCCESS) {
            *read = got;
            // Bytes copied before the failure are gone from the buffer and are counted in *read. A
            // timeout does not end the transfer; a later call goes on from here with a new
            // deadline.
            return Fail(err, r.curlError);
        }
    }
    *read = got;
    // A broken transfer is reported only when there is nothing left to hand over. If 100 bytes
    // were announced and 60 came, a large read returns TRUE with 60 and the next one fails.
    if (got == 0 && r.finished && r.result != CURLE_OK)
        return Fail(MapCurlError(r.result), r.curlError);
    return TRUE;
}

BOOL InternetCloseHandle(HINTERNET handle)
{
    // Declared outside the locked block, so if this is the last reference, the libcurl clean-up
    // runs after g_lock is released.
    Entry e;
    {
        std::lock_guard lk(g_lock);
        auto it = g_handles.find(reinterpret_cast<uintptr_t>(handle));
        // A second close of the same handle ends here, as its id is no longer in the table.
        if (it == g_handles.end())
            return Fail(ERROR_INVALID_HANDLE);
        e = std::move(it->second);
        g_handles.erase(it);
    }
    if (e.request) {
        // A reader blocked in another thread wakes, sees the close and returns; the
        // transfer goes when the last holder lets go of it.
        e.request->closed = true;
        if (e.request->multi)
            curl_multi_wakeup(e.request->multi);
    }
    return TRUE;
}

BOOL InternetSetOptionW(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length)
{
    Entry e;
    if (!Lookup(handle, e))
        return Fail(ERROR_INVALID_HANDLE);
    if (option != INTERNET_OPTION_CONNECT_TIMEOUT && option != INTERNET_OPTION_RECEIVE_TIMEOUT &&
        option != INTERNET_OPTION_SEND_TIMEOUT)
        return Fail(ERROR_INTERNET_INVALID_OPTION);
    if (!buffer || length != sizeof(DWORD))
        return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
    DWORD v = 0;
    std::memcpy(&v, buffer, sizeof v);
    // Zero stands for no limit and becomes about 24.8 days. Passed on as it is, it would make Pump
    // time out at once.
    if (v == 0)
        v = 0x7FFFFFFF;
    if (e.session) {
        if (option == INTERNET_OPTION_CONNECT_TIMEOUT)
            e.session->connectTimeout = v;
        else if (option == INTERNET_OPTION_RECEIVE_TIMEOUT)
            e.session->receiveTimeout = v;
    } else if (e.request && option == INTERNET_OPTION_RECEIVE_TIMEOUT) {
        // Waits for a read in progress, so the new value applies from the next wait on.
        std::lock_guard use(e.request->use);
        e.request->receiveTimeout = v;
    }
    return TRUE;
}

BOOL InternetGetLastResponseInfoW(LPDWORD error, LPWSTR buffer, LPDWORD length)
{
    if (!error || !length)
        return Fail(ERROR_INVALID_PARAMETER);
    *error = 0;
    std::u16string text = win::Utf8ToUtf16(t_lastResponse);
    // Lengths are in characters here: a text of 5 needs *length of at least 6, and 5 is reported
    // on success.
    if (!buffer || *length <= text.size()) {
        *length = static_cast<DWORD>(text.size() + 1);
        // Fail is avoided because it would clear the very text the caller is about to ask for
        // again with a larger buffer.
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    *length = static_cast<DWORD>(text.size());
    return TRUE;
}

namespace net {

// Depends on the code alone, not on the thread's last error. An unlisted code is put into the text
// as a number, so 12999 gives "An error occurred while downloading (12999)."
std::u16string ErrorText(DWORD error)
{
    switch (error) {
    case ERROR_INTERNET_OUT_OF_HANDLES: return u"No more handles could be generated at this time.";
    case ERROR_INTERNET_TIMEOUT: return u"The operation timed out.";
    case ERROR_INTERNET_EXTENDED_ERROR: return u"An extended error was returned from the server.";
    case ERROR_INTERNET_INTERNAL_ERROR: return u"An internal error occurred.";
    case ERROR_INTERNET_INVALID_URL: return u"The URL is invalid.";
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME: return u"The URL does not use a recognized protocol.";
    case ERROR_INTERNET_NAME_NOT_RESOLVED: return u"The server name or address could not be resolved.";
    case ERROR_INTERNET_INVALID_OPTION: return u"The option is invalid.";
    case ERROR_INTERNET_BAD_OPTION_LENGTH: return u"The length of the option is incorrect.";
    case ERROR_INTERNET_OPERATION_CANCELLED: return u"The operation was canceled.";
    case ERROR_INTERNET_INCORRECT_HANDLE_TYPE: return u"The handle is of the wrong type for this operation.";
    case ERROR_INTERNET_CANNOT_CONNECT: return u"A connection with the server could not be established.";
    case ERROR_INTERNET_CONNECTION_ABORTED: return u"The connection with the server was terminated abnormally.";
    case ERROR_INTERNET_CONNECTION_RESET: return u"The connection with the server was reset.";
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID: return u"The server's certificate has expired or is not yet valid.";
    case ERROR_INTERNET_SEC_CERT_CN_INVALID: return u"The server's certificate does not match its name.";
    case ERROR_INTERNET_INVALID_CA: return u"The server's certificate is not trusted.";
    case ERROR_INTERNET_SEC_CERT_ERRORS: return u"The server's certificate is invalid.";
    case ERROR_INTERNET_SECURE_FAILURE: return u"A secure connection to the server could not be established.";
    case ERROR_HTTP_HEADER_NOT_FOUND: return u"The requested header could not be located.";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE: return u"The server response could not be parsed.";
    case ERROR_HTTP_INVALID_QUERY_REQUEST: return u"The request for information is invalid.";
    case ERROR_HTTP_REDIRECT_FAILED: return u"The redirection failed.";
    case ERROR_NOT_ENOUGH_MEMORY: return u"Not enough memory is available to complete this operation.";
    case ERROR_INVALID_HANDLE: return u"The handle is invalid.";
    default: return u"An error occurred while downloading (" + win::Utf8ToUtf16(std::to_string(error)) + u").";
    }
}

} // namespace net
