#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvar::test {

// A real HTTP peer on a loopback port for client tests. It answers one connection at a time:
// the request is read whole (its head and a Content-Length body), recorded, and answered with
// the handler's reply. Connections it holds stay open, silent, until the server goes.
class LoopbackServer {
public:
    struct Reply {
        std::string bytes;  // sent as they are
        bool hold = false;  // keep the connection open after sending
    };
    using Handler = std::function<Reply(const std::string& request)>;

    // Listens on the numeric address ("127.0.0.1" or "::1", the latter IPv6 only) on a free
    // port, or on the given port; listening() says whether that worked.
    explicit LoopbackServer(Handler handler, const std::string& address = "127.0.0.1", std::uint16_t port = 0);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool listening() const { return listenFd_ >= 0; }
    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/") const;
    // Every request received so far, in order.
    std::vector<std::string> requests();
    // When set, every connection is closed as soon as it is accepted, unread.
    std::atomic<bool> closeAtOnce{false};

    // A whole reply: status line, the extra header lines (each without its line end), then
    // Content-Length and the body.
    static std::string reply(int status, const std::string& body, const std::vector<std::string>& headers = {});

private:
    void serve();
    Handler handler_;
    std::string address_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int> held_;
    std::thread thread_;
};

}  // namespace tolvar::test
