/*
 * A background thread started by the constructor accepts one connection at a time, and for each it
 * reads a request head, records the request, asks the handler for an answer and sends it. The
 * recorded list is shared with callers under a mutex, while an atomic flag and a pipe tell the
 * thread to end. The handler runs on that thread, so whatever it captures must outlive the server.
 * The descriptors are closed only after the thread has been joined.
 */
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace nettest {

namespace {

// send may take only part of the data, so this repeats from the first unsent byte. MSG_NOSIGNAL
// turns a write to a closed peer into an error instead of a SIGPIPE that would end the test
// process.
bool SendAll(int fd, const char* p, size_t n)
{
    while (n) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return s;
}

} // namespace

// Returns the first match in arrival order, ignoring ASCII case. An absent header and one with an
// empty value both give an empty string.
std::string HttpRequest::Header(const std::string& name) const
{
    for (auto& [k, v] : headers)
        if (Lower(k) == Lower(name))
            return v;
    return {};
}

HttpResponse HttpResponse::Ok(std::string body)
{
    HttpResponse r;
    r.body = std::move(body);
    return r;
}

HttpResponse HttpResponse::Status(int status, std::string reason, std::string body)
{
    HttpResponse r;
    r.status = status;
    r.reason = std::move(reason);
    r.body = std::move(body);
    return r;
}

// The reason stays "Found" for any status passed, 301 included. The location goes out exactly as
// given, so a relative one is possible.
HttpResponse HttpResponse::Redirect(std::string location, int status)
{
    HttpResponse r = Status(status, "Found");
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

// The socket already listens before the thread starts, so a client may connect as soon as the
// constructor returns. If bind or listen fails, no thread is started and the port stays 0.
LoopbackHttpServer::LoopbackHttpServer(Handler handler, int maxRequests, int lifetimeMs)
    : handler_(std::move(handler)),
      maxRequests_(maxRequests),
      lifetimeMs_(lifetimeMs)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0; // a free port
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 8) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return;
    }
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (::pipe2(wakeFd_, O_CLOEXEC) != 0)
        wakeFd_[0] = wakeFd_[1] = -1;
    thread_ = std::thread([this] { Run(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    Stop();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    for (int fd : wakeFd_)
        if (fd >= 0)
            ::close(fd);
}

// The flag is set before the byte is written, so the woken loop finds it. Nobody reads the byte,
// and a second call skips the join.
void LoopbackHttpServer::Stop()
{
    stop_ = true;
    if (wakeFd_[1] >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t w = ::write(wakeFd_[1], &c, 1);
    }
    if (thread_.joinable())
        thread_.join();
}

std::string LoopbackHttpServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpRequest> LoopbackHttpServer::Requests() const
{
    std::lock_guard lk(lock_);
    return requests_;
}

void LoopbackHttpServer::Run()
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetimeMs_);
    int served = 0;
    while (!stop_ && served < maxRequests_ && std::chrono::steady_clock::now() < end) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        // Without a pipe only the listening socket is polled, and the 100 ms limit is then what
        // lets the loop notice stop_ and the lifetime.
        int n = ::poll(p, wakeFd_[0] >= 0 ? 2 : 1, 100);
        if (n <= 0 || !(p[0].revents & POLLIN))
            continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        Serve(fd);
        ::close(fd);
        ++served;
    }
}

void LoopbackHttpServer::Serve(int fd)
{
    // Read the request head (no body is expected); a bounded size and time.
    std::string head;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            if (stop_ || std::chrono::steady_clock::now() > end)
                return;
            continue;
        }
        char buf[4096];
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0)
            return;
        head.append(buf, static_cast<size_t>(r));
    }
    HttpRequest req;
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    // For "GET /small HTTP/1.1" the spaces are at 3 and 10, so the path is the 6 characters from
    // 4.
    size_t s1 = first.find(' '), s2 = first.find(' ', s1 + 1);
    if (s1 == std::string::npos || s2 == std::string::npos)
        return;
    req.method = first.substr(0, s1);
    req.path = first.substr(s1 + 1, s2 - s1 - 1);
    size_t pos = lineEnd + 2;
    while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos || e == pos)
            break;
        std::string line = head.substr(pos, e - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string v = line.substr(colon + 1);
            while (!v.empty() && v.front() == ' ')
                v.erase(v.begin());
            req.headers.emplace_back(line.substr(0, colon), v);
        }
        pos = e + 2;
    }
    {
        // Recorded before the handler runs, so a client that has its answer finds its request in
        // Requests(). The lock is released first, so a handler may call Requests() too.
        std::lock_guard lk(lock_);
        requests_.push_back(req);
    }
    HttpResponse resp = handler_(req);
    std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + resp.reason + "\r\n";
    for (auto& [k, v] : resp.headers)
        out += k + ": " + v + "\r\n";
    // The length is that of the whole body even when closeAfter cuts it short, which is how a
    // broken download is played.
    if (resp.sendLength)
        out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!SendAll(fd, out.data(), out.size()))
        return;
    if (resp.stallMs > 0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(resp.stallMs);
        while (!stop_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
    }
    // With pieceSize 0 the whole body is one piece. An empty body never enters the loop, so a zero
    // step cannot repeat forever.
    size_t total = std::min(resp.body.size(), resp.closeAfter);
    size_t piece = resp.pieceSize ? resp.pieceSize : total;
    for (size_t at = 0; at < total && !stop_; at += piece) {
        size_t n = std::min(piece, total - at);
        if (!SendAll(fd, resp.body.data() + at, n))
            return;
        if (resp.pieceDelayMs > 0 && at + n < total)
            std::this_thread::sleep_for(std::chrono::milliseconds(resp.pieceDelayMs));
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read to the end before the socket goes.
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 200);
}

} // namespace nettest
