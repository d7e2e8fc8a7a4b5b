// Downloads through the WinInet shapes from a server on 127.0.0.1, and what a
// client must see of status, length, redirects, stalls, closes and proxies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "LoopbackHttpServer.h"
#include "net/wininet.h"
#include "win/lasterror.h"
#include "win/strings.h"

using nettest::HttpResponse;
using nettest::LoopbackHttpServer;

namespace {

std::u16string W(const std::string& s) { return win::Utf8ToUtf16(s); }

// Owns one session handle for a scope. The handle may be null when opening failed, so tests that
// go on to use it check it or the calls made with it.
struct Session {
    HINTERNET h;
    explicit Session(DWORD access = INTERNET_OPEN_TYPE_PRECONFIG, const char16_t* proxy = nullptr)
        : h(InternetOpenW(u"AutoUpdate", access, proxy, nullptr, 0))
    {}
    ~Session()
    {
        if (h)
            InternetCloseHandle(h);
    }
};

// Fills n bytes from a fixed seed, so every run compares the same data and a shorter pattern is
// the start of a longer one. The top byte of the state is taken because the low bits of such a
// generator repeat after short cycles.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Returns 0xFFFFFFFF on failure, a value no status or length in these tests has. The error is
// fetched right after the failed call, before another call can replace it.
DWORD QueryNumber(HINTERNET r, DWORD level, DWORD* error = nullptr)
{
    DWORD v = 0, len = sizeof v;
    if (!HttpQueryInfoW(r, level | HTTP_QUERY_FLAG_NUMBER, &v, &len, nullptr)) {
        if (error)
            *error = GetLastError();
        return static_cast<DWORD>(-1);
    }
    return v;
}

// Reads the whole body in blocks; false with the error when a read fails.
bool ReadAll(HINTERNET r, std::string& out, DWORD& error, DWORD block = 65536)
{
    std::string buf(block, '\0');
    for (;;) {
        DWORD got = 0;
        if (!InternetReadFile(r, buf.data(), block, &got)) {
            error = GetLastError();
            return false;
        }
        // A successful read of zero bytes marks the end of the body. Until then blocks may be
        // shorter than asked for, so only the bytes reported are appended, and what came before a
        // failure stays in out.
        if (got == 0)
            return true;
        out.append(buf.data(), got);
    }
}

} // namespace

// The large body is 307200 bytes, sent as 43 pieces of 7000 and a last one of 6200, while the
// reader asks for 65536 at a time. Lost, doubled or reordered bytes at these uneven borders would
// show in the comparison.
TEST(WinInet, DownloadsBodiesOfKnownLengthWithTheAgent)
{
    const std::string small = Pattern(1000), large = Pattern(300 * 1024);
    LoopbackHttpServer server([&](const nettest::HttpRequest& q) {
        if (q.path == "/small")
            return HttpResponse::Ok(small);
        HttpResponse r = HttpResponse::Ok(large);
        r.pieceSize = 7000; // arrives in pieces that do not match the reader's blocks
        return r;
    });
    Session s;
    ASSERT_TRUE(s.h);
    for (auto [path, want] : {std::pair{"/small", &small}, std::pair{"/large", &large}}) {
        HINTERNET r = InternetOpenUrlW(s.h, W(server.Url(path)).c_str(), nullptr, 0, INTERNET_FLAG_RELOAD, 0);
        ASSERT_TRUE(r) << GetLastError();
        EXPECT_EQ(QueryNumber(r, HTTP_QUERY_STATUS_CODE), 200u);
        EXPECT_EQ(QueryNumber(r, HTTP_QUERY_CONTENT_LENGTH), want->size());
        std::string body;
        DWORD err = 0;
        EXPECT_TRUE(ReadAll(r, body, err)) << err;
        EXPECT_EQ(body, *want);
        EXPECT_TRUE(InternetCloseHandle(r));
    }
    // The server handles connections in turn, so the list follows the order of the loop and entry
    // 0 is the request for /small.
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].Header("User-Agent"), "AutoUpdate");
}

// An error status is still an opened request: a 404 gives a handle whose status and text can be
// queried. A missing length makes only the length query fail, not the download.
TEST(WinInet, StatusAndLengthAsTheServerGaveThem)
{
    LoopbackHttpServer server([](const nettest::HttpRequest& q) {
        if (q.path == "/missing")
            return HttpResponse::Status(404, "Not Found", "<html>no</html>");
        HttpResponse r = HttpResponse::Ok("streamed without a length");
        r.sendLength = false;
        return r;
    });
    Session s;
    HINTERNET r = InternetOpenUrlW(s.h, W(server.Url("/missing")).c_str(), nullptr, 0, 0, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(QueryNumber(r, HTTP_QUERY_STATUS_CODE), 404u);
    char16_t text[64];
    DWORD len = sizeof text;
    ASSERT_TRUE(HttpQueryInfoW(r, HTTP_QUERY_STATUS_TEXT, text, &len, nullptr));
    EXPECT_EQ(std::u16string(text), u"Not Found");
    // Sizes are in bytes. On success the terminating zero is left out, so "Not Found" gives 9
    // units or 18 bytes; the too-small case below counts it and asks for 20.
    EXPECT_EQ(len, 9 * sizeof(char16_t));
    // A buffer too small says how much is needed.
    len = 4;
    EXPECT_FALSE(HttpQueryInfoW(r, HTTP_QUERY_STATUS_TEXT, text, &len, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(len, 10 * sizeof(char16_t));
    InternetCloseHandle(r);

    r = InternetOpenUrlW(s.h, W(server.Url("/nolength")).c_str(), nullptr, 0, 0, 0);
    ASSERT_TRUE(r);
    DWORD err = 0;
    EXPECT_EQ(QueryNumber(r, HTTP_QUERY_CONTENT_LENGTH, &err), static_cast<DWORD>(-1));
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_HTTP_HEADER_NOT_FOUND));
    std::string body;
    // Without a length the closing of the connection is the normal end of the body, so the read
    // must succeed here, unlike in the early-close test.
    EXPECT_TRUE(ReadAll(r, body, err));
    EXPECT_EQ(body, "streamed without a length");
    InternetCloseHandle(r);
}

// The header promises 50000 bytes but the connection closes after 20000. The reader has to report
// this as an error, or a truncated file would pass for a complete one.
TEST(WinInet, AnEarlyCloseFailsTheRead)
{
    const std::string body = Pattern(50000);
    LoopbackHttpServer server([&](const nettest::HttpRequest&) {
        HttpResponse r = HttpResponse::Ok(body);
        r.closeAfter = 20000;
        return r;
    });
    Session s;
    HINTERNET r = InternetOpenUrlW(s.h, W(server.Url("/cut")).c_str(), nullptr, 0, 0, 0);
    ASSERT_TRUE(r);
    std::string got;
    DWORD err = 0;
    EXPECT_FALSE(ReadAll(r, got, err, 4096));
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_INTERNET_CONNECTION_ABORTED));
    EXPECT_EQ(got, body.substr(0, got.size()));
    // Only an upper limit is checked: how many of the bytes that arrived are handed out before the
    // failure is left open, but those handed out must match the start of the body.
    EXPECT_LE(got.size(), 20000u);
    InternetCloseHandle(r);
}

// The scheme must be checked on the first address and again on every redirect target, since a
// server could otherwise lead the client to a local file. The /loop path redirects to itself and
// must end in an error rather than run on.
TEST(WinInet, OnlyHttpAndHttpsAreSpokenAlsoAfterRedirects)
{
    LoopbackHttpServer server([](const nettest::HttpRequest& q) {
        if (q.path == "/to-file")
            return HttpResponse::Redirect("file:///etc/passwd");
        if (q.path == "/to-ftp")
            return HttpResponse::Redirect("ftp://127.0.0.1/x");
        if (q.path == "/loop")
            return HttpResponse::Redirect("/loop");
        if (q.path == "/hop")
            return HttpResponse::Redirect("/final", 301);
        return HttpResponse::Ok("final");
    });
    Session s;
    struct Case {
        std::string url;
        DWORD error;
    } cases[] = {
        {"file:///etc/passwd", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"ftp://127.0.0.1/x", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"javascript:alert(1)", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {server.Url("/to-file"), ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {server.Url("/to-ftp"), ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {server.Url("/loop"), ERROR_HTTP_REDIRECT_FAILED},
    };
    for (auto& c : cases) {
        // Several cases in a row expect the same code, so it is cleared first; otherwise a call
        // that failed without setting an error would pass on the previous one.
        SetLastError(0);
        EXPECT_EQ(InternetOpenUrlW(s.h, W(c.url).c_str(), nullptr, 0, 0, 0), nullptr) << c.url;
        EXPECT_EQ(GetLastError(), c.error) << c.url;
    }
    // A permitted redirect is followed inside the open call, so the handle shows the 200 of /final
    // and not the 301 of /hop.
    HINTERNET r = InternetOpenUrlW(s.h, W(server.Url("/hop")).c_str(), nullptr, 0, 0, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(QueryNumber(r, HTTP_QUERY_STATUS_CODE), 200u);
    std::string body;
    DWORD err = 0;
    EXPECT_TRUE(ReadAll(r, body, err));
    EXPECT_EQ(body, "final");
    InternetCloseHandle(r);
}

TEST(WinInet, AStalledAnswerTimesOutAndACloseEndsABlockedRead)
{
    LoopbackHttpServer server([](const nettest::HttpRequest& q) {
        HttpResponse r = HttpResponse::Ok(std::string(1000, 'x'));
        // Headers are sent at once and the body never comes, so opening succeeds and only the read
        // blocks. The first stall is well above the 300 ms timeout but kept short, because the
        // server does not take the /hang connection until it is over.
        r.stallMs = q.path == "/stall" ? 3000 : 10000;
        return r;
    });
    Session s;
    DWORD timeout = 300;
    ASSERT_TRUE(InternetSetOptionW(s.h, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout));
    HINTERNET r = InternetOpenUrlW(s.h, W(server.Url("/stall")).c_str(), nullptr, 0, 0, 0);
    ASSERT_TRUE(r);
    char buf[100];
    DWORD got = 0;
    EXPECT_FALSE(InternetReadFile(r, buf, sizeof buf, &got));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
    InternetCloseHandle(r);

    // The next request waits for a long time; a close from another thread wakes it.
    timeout = 60000;
    // Set on the session before the next open, so that the coming read cannot end by timeout and
    // only the close can wake it.
    InternetSetOptionW(s.h, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    r = InternetOpenUrlW(s.h, W(server.Url("/hang")).c_str(), nullptr, 0, 0, 0);
    ASSERT_TRUE(r);
    // The delay gives the main thread time to block in its read. The handle is captured by value,
    // so both threads name the same request.
    std::thread closer([r] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        InternetCloseHandle(r);
    });
    EXPECT_FALSE(InternetReadFile(r, buf, sizeof buf, &got));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED));
    // Joined before the second close, so the first one has certainly finished and the handle must
    // now be unknown.
    closer.join();
    EXPECT_FALSE(InternetCloseHandle(r));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(WinInet, ProxiesComeFromTheEnvironmentUnlessTheSessionSaysOtherwise)
{
    // The loopback server plays the proxy: a proxied request names the whole address.
    LoopbackHttpServer proxy([](const nettest::HttpRequest&) { return HttpResponse::Ok("via proxy"); });
    const std::string proxyUrl = proxy.Url("");
    // The environment belongs to the whole process, so both variables are removed again further
    // down to keep them from later tests.
    setenv("http_proxy", proxyUrl.c_str(), 1);
    unsetenv("no_proxy");
    {
        Session s;
        HINTERNET r = InternetOpenUrlW(s.h, u"http://update.example.invalid/setup.bin", nullptr, 0, 0, 0);
        ASSERT_TRUE(r) << GetLastError();
        InternetCloseHandle(r);
        ASSERT_EQ(proxy.Requests().size(), 1u);
        EXPECT_EQ(proxy.Requests()[0].path, "http://update.example.invalid/setup.bin");
    }
    {
        // no_proxy names the host: it is asked directly, and the name does not resolve.
        setenv("no_proxy", "example.invalid", 1);
        // The entry "example.invalid" has to cover the subdomain update.example.invalid as well.
        // Names under .invalid are reserved and never resolve, so a name error shows that the
        // proxy was passed by.
        Session s;
        EXPECT_EQ(InternetOpenUrlW(s.h, u"http://update.example.invalid/setup.bin", nullptr, 0, 0, 0), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_NAME_NOT_RESOLVED));
        unsetenv("no_proxy");
    }
    {
        // http_proxy is still set here, so the name error proves that a direct session ignores it.
        Session s(INTERNET_OPEN_TYPE_DIRECT);
        EXPECT_EQ(InternetOpenUrlW(s.h, u"http://update.example.invalid/setup.bin", nullptr, 0, 0, 0), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_NAME_NOT_RESOLVED));
    }
    // Cleared so that the next session can reach the proxy only through its own argument.
    unsetenv("http_proxy");
    {
        Session s(INTERNET_OPEN_TYPE_PROXY, W(proxyUrl).c_str());
        HINTERNET r = InternetOpenUrlW(s.h, u"http://other.example.invalid/a", nullptr, 0, 0, 0);
        ASSERT_TRUE(r);
        InternetCloseHandle(r);
        // One request from the first block and one from this one; the two sessions in between must
        // have added none.
        EXPECT_EQ(proxy.Requests().size(), 2u);
    }
}

TEST(WinInet, CertificatesAreChecked)
{
    // A server with a self-signed certificate: the connection is refused as untrusted.
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time from sharing a key or
    // certificate.
    fs::path dir = fs::temp_directory_path() / ("net-tls-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
    // The key is written without a passphrase (-nodes), so the server can start with nobody to
    // type one.
    std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 2 -keyout " + key +
                       " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    uint16_t port = 0;
    {
        // A free port, given back before the TLS server takes it.
        LoopbackHttpServer portFinder([](const nettest::HttpRequest&) { return HttpResponse::Ok(""); }, 0, 0);
        // With limits of 0 the server loop never accepts anything, but the constructor has bound a
        // port all the same. Leaving the block closes the socket.
        port = portFinder.Port();
    }
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::string accept = "127.0.0.1:" + std::to_string(port);
        execlp("openssl", "openssl", "s_server", "-quiet", "-accept", accept.c_str(), "-key", key.c_str(), "-cert",
               cert.c_str(), "-www", static_cast<char*>(nullptr));
        // Reached only if exec failed. _exit ends the child without running the exit handlers it
        // inherited from the test process.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    Session s;
    std::u16string url = W("https://127.0.0.1:" + std::to_string(port) + "/");
    HINTERNET r = nullptr;
    DWORD err = 0;
    // Only a refused connection is tried again, up to 100 times with 50 ms between, about 5
    // seconds in all. Any other result is the answer under test, and its error is saved before the
    // cleanup calls below.
    for (int i = 0; i < 100; ++i) {
        r = InternetOpenUrlW(s.h, url.c_str(), nullptr, 0, 0, 0);
        err = GetLastError();
        if (r || err != ERROR_INTERNET_CANNOT_CONNECT)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the server is still starting
    }
    // The server is stopped and reaped and the folder removed before the checks, so a failed
    // expectation leaves nothing behind.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    fs::remove_all(dir);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_INTERNET_INVALID_CA));
    EXPECT_FALSE(net::ErrorText(err).empty());
}

// A number that was never a handle and a real handle of the wrong kind give different errors. The
// made-up value 0x1234 must be rejected without being followed as a pointer.
TEST(WinInet, HandlesAreCheckedByKind)
{
    DWORD got = 0;
    char buf[4];
    EXPECT_FALSE(InternetReadFile(reinterpret_cast<HINTERNET>(0x1234), buf, 4, &got));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    Session s;
    // The session is a valid handle, but it has no body to read, hence the error about its type.
    EXPECT_FALSE(InternetReadFile(s.h, buf, 4, &got));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
    EXPECT_EQ(InternetOpenUrlW(reinterpret_cast<HINTERNET>(0x1234), u"http://127.0.0.1/", nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(InternetOpenW(u"x", 77, nullptr, nullptr, 0), nullptr);
}
