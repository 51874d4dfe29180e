/*
 * Runs a small HTTP peer on a thread of its own. The constructor binds, listens and makes the stop
 * pipe before it starts the thread, so a failure leaves no thread and listening() false. The loop
 * polls the listening socket and the pipe together, reads and records a request, then sends what
 * the handler gives for it. The destructor writes to the pipe and joins before it closes the
 * descriptors, so the loop never polls a closed one. The mutex guards only the recorded requests;
 * held connections belong to the thread until it has been joined.
 */
#include "LoopbackServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tolvar::test {

namespace {

// The request's head and as much body as its Content-Length names (bounded, 5 s at most).
std::string readRequest(int fd) {
    // The limit is set on the socket, so it applies to each recv; when it runs out, recv gives -1
    // and the bytes read so far are returned.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::string bytes;
    char buffer[4096];
    // The total size to reach, or npos while the blank line has not been seen. A head of 60 bytes,
    // blank line included, with "Content-Length: 5" gives 65.
    std::size_t want = std::string::npos;
    // Tested before each recv, so the result can pass 4 MiB by up to 4095 bytes.
    while (bytes.size() < (1u << 22)) {
        auto end = bytes.find("\r\n\r\n");
        if (end != std::string::npos && want == std::string::npos) {
            want = end + 4;
            auto at = bytes.find("Content-Length: ");
            // Only a match inside the head counts, so the same words in a body are not taken as a
            // length. The spelling must match exactly; stoul stops at the line's end.
            if (at != std::string::npos && at < end) want += std::stoul(bytes.substr(at + 16));
        }
        if (want != std::string::npos && bytes.size() >= want) break;
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error; without it SIGPIPE could end the whole test process.
void sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;  // the client went away (it may stop reading at its limit)
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

LoopbackServer::LoopbackServer(Handler handler, const std::string& address, std::uint16_t port)
    : handler_(std::move(handler)), address_(address) {
    bool v6 = address.find(':') != std::string::npos;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_storage storage{};
    socklen_t length;
    if (v6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
        length = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
        length = sizeof(sockaddr_in);
    }
    // getsockname overwrites the address with the bound one, which is how port 0 turns into the
    // port the kernel picked.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0 || ::pipe(stopPipe_) != 0) {
        ::close(fd);
        return;
    }
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    // Set only once every step has worked, and before the thread starts, since serve() reads it
    // without a lock.
    listenFd_ = fd;
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    if (thread_.joinable()) {
        char stop = 's';
        (void)!::write(stopPipe_[1], &stop, 1);
        thread_.join();
    }
    for (int fd : held_) ::close(fd);
    for (int fd : {listenFd_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0) ::close(fd);
}

std::string LoopbackServer::url(const std::string& path) const {
    std::string host = address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_;
    return "http://" + host + ":" + std::to_string(port_) + path;
}

std::vector<std::string> LoopbackServer::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::string LoopbackServer::reply(int status, const std::string& body, const std::vector<std::string>& headers) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " Reason\r\n";
    for (const auto& line : headers) out += line + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return out + body;
}

void LoopbackServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Looked at before accept, so a stop wins over a client that is already waiting.
        if (fds[1].revents) return;
        int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        if (closeAtOnce) {
            ::close(client);
            continue;
        }
        std::string request = readRequest(client);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        // Called after the lock is released, so a handler may itself call requests() without a
        // deadlock.
        Reply reply = handler_(request);
        sendAll(client, reply.bytes);
        if (reply.hold) {
            held_.push_back(client);
        } else {
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
    }
}

}  // namespace tolvar::test
