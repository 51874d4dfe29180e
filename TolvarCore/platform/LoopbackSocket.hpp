#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvar {

// One TCP connection to a numeric loopback address for the loopback HTTP client. The socket is
// non-blocking and every wait ends at the caller's single deadline, so a silent peer costs at
// most that; writing to a peer that has closed never raises SIGPIPE. Closed when destroyed.
class LoopbackSocket {
public:
    using Clock = std::chrono::steady_clock;
    using Deadline = Clock::time_point;

    // The deadline `seconds` from now; a negative or NaN time-out is already past.
    static Deadline deadlineIn(double seconds);

    // Connected to the numeric address (IPv6 when the text holds ":", else IPv4) and port, or
    // none when no socket can be made, the address does not read, the peer refuses, or the
    // deadline passes first.
    static std::optional<LoopbackSocket> connect(const std::string& address, std::uint16_t port, Deadline deadline);

    LoopbackSocket(LoopbackSocket&& other) noexcept;
    LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    ~LoopbackSocket();

    // Sends every byte (an empty text succeeds at once); false when a send fails or returns 0,
    // or the deadline passes while the socket is not writable.
    bool sendAll(std::string_view bytes, Deadline deadline);

    enum class Read { data, closed, failed };
    // Appends at most maxBytes (at least 1) that arrive. `closed` when the peer has closed;
    // `failed` on a read error or when the deadline passes before anything arrives.
    Read receive(std::string& into, std::size_t maxBytes, Deadline deadline);

private:
    explicit LoopbackSocket(int fd) : fd_(fd) {}
    void close();
    int fd_ = -1;
};

}  // namespace tolvar
