// A small HTTP/1.1 server on 127.0.0.1 for tests: a free port, answers scripted by
// the test, one connection at a time, closed after each answer. It stops by itself
// after a number of requests or a lifetime, and when the object goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nettest {

struct HttpRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string Header(const std::string& name) const;
};

struct HttpResponse {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Content-Length is sent unless this is false (the body then ends with the connection).
    bool sendLength = true;
    // Close the connection after this many body bytes (an early close); npos for all.
    size_t closeAfter = std::string::npos;
    // Send the body in pieces of this size, waiting between them.
    size_t pieceSize = 0;
    int pieceDelayMs = 0;
    // After the headers, send nothing more and keep the connection open this long.
    int stallMs = 0;

    static HttpResponse Ok(std::string body);
    static HttpResponse Status(int status, std::string reason, std::string body = {});
    static HttpResponse Redirect(std::string location, int status = 302);
};

class LoopbackHttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    explicit LoopbackHttpServer(Handler handler, int maxRequests = 32, int lifetimeMs = 120000);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string Url(const std::string& path) const;
    std::vector<HttpRequest> Requests() const;
    void Stop();

private:
    void Run();
    void Serve(int fd);

    Handler handler_;
    int maxRequests_;
    int lifetimeMs_;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::vector<HttpRequest> requests_;
    std::thread thread_;
};

} // namespace nettest
