/*
 * Carries one TCP connection over a non-blocking descriptor, with poll doing the waiting. A caller
 * turns a time-out into a fixed point on the steady clock with deadlineIn and hands that same
 * deadline to connect, sendAll and receive, so their waits count against one limit. Each of these
 * tries its system call first and waits only when the call could not finish at once. The object
 * owns the descriptor, and -1 means it holds none.
 */
#include "platform/LoopbackSocket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace tolvar {

namespace {

// Whole milliseconds left, truncated; 0 when less than one is left (time is up).
int millisecondsLeft(LoopbackSocket::Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - LoopbackSocket::Clock::now()).count();
    if (left <= 0) return 0;
    // The longest time-out deadlineIn gives, 1e7 s, is 1e10 ms and would not fit the int that poll
    // takes, hence the cap.
    return left > 2'000'000'000 ? 2'000'000'000 : static_cast<int>(left);
}

// Waits until the socket is ready for `events`; false when the deadline passes or poll fails.
bool waitFor(int fd, short events, LoopbackSocket::Deadline deadline) {
    for (;;) {
        // Worked out anew on each pass, so repeated signals cannot stretch the wait beyond the
        // deadline.
        int left = millisecondsLeft(deadline);
        if (left == 0) return false;
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // An error or hang-up counts as ready: the next call on the socket tells which.
        return true;
    }
}

}  // namespace

LoopbackSocket::Deadline LoopbackSocket::deadlineIn(double seconds) {
    auto now = Clock::now();
    // Written as a negation because a comparison with NaN is false, so NaN ends here along with
    // zero and negative values.
    if (!(seconds > 0)) return now;
    // Far enough for any caller, and no overflow of the clock's count.
    seconds = std::min(seconds, 1e7);
    return now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::optional<LoopbackSocket> LoopbackSocket::connect(const std::string& address, std::uint16_t port,
                                                      Deadline deadline) {
    bool v6 = address.find(':') != std::string::npos;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        if (::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1) return std::nullopt;
        length = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        if (::inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) return std::nullopt;
        length = sizeof(sockaddr_in);
    }

    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    LoopbackSocket socket(fd);  // closes on every early return

    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) return socket;
    if (errno != EINPROGRESS) return std::nullopt;
    if (!waitFor(fd, POLLOUT, deadline)) return std::nullopt;
    // Being writable only means that the attempt has ended. SO_ERROR tells how: 0 for connected,
    // else the errno of the failure, such as a refusal.
    int pending = 0;
    socklen_t size = sizeof(pending);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0 || pending != 0) return std::nullopt;
    return socket;
}

LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far must be closed before it is overwritten, or it would leak.
        // The check above keeps a self-move from closing the connection it should keep.
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

LoopbackSocket::~LoopbackSocket() { close(); }

void LoopbackSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool LoopbackSocket::sendAll(std::string_view bytes, Deadline deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Linux has no per-socket SO_NOSIGPIPE: every send says so itself.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return false;
        // A full send buffer or a signal leads to a wait and another try from `sent`; other errors
        // end the transfer, possibly with part of the bytes already sent.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (!waitFor(fd_, POLLOUT, deadline)) return false;
    }
    return true;
}

LoopbackSocket::Read LoopbackSocket::receive(std::string& into, std::size_t maxBytes, Deadline deadline) {
    if (maxBytes == 0) return Read::failed;
    std::size_t old = into.size();
    // recv writes straight into the string's new tail, so each way out must cut the string back to
    // what really arrived; text from earlier calls stays in front.
    into.resize(old + maxBytes);
    for (;;) {
        ssize_t n = ::recv(fd_, into.data() + old, maxBytes, 0);
        if (n > 0) {
            into.resize(old + static_cast<std::size_t>(n));
            return Read::data;
        }
        if (n == 0) {
            into.resize(old);
            return Read::closed;
        }
        if ((errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && waitFor(fd_, POLLIN, deadline)) continue;
        into.resize(old);
        return Read::failed;
    }
}

}  // namespace tolvar
