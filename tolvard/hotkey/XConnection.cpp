#include "hotkey/XConnection.hpp"

#include "platform/dispatch/FdSource.hpp"
#include "platform/dispatch/SerialQueue.hpp"

// Last: Xlib's macros (Status, Bool, None) must not reach the project's headers.
#include "hotkey/XlibCalls.hpp"

namespace tolvar {

void markLost(XConnection& connection) { connection.broken_ = true; }

namespace {
// Called by Xlib after its I/O error handler, inside the call that met the loss. Returning lets
// Xlib return from that call; the connection is closed later, outside Xlib, by its owner.
void lostExit(Display*, void* connection) { markLost(*static_cast<XConnection*>(connection)); }
}  // namespace

std::unique_ptr<XConnection> XConnection::open(SerialQueue& queue, std::string* why) {
    const XlibCalls* x = nullptr;
    Display* display = XlibCalls::openDisplay(&x, why);
    if (!display) return nullptr;
    auto connection = std::unique_ptr<XConnection>(new XConnection(queue, *x, display));
    x->XSetIOErrorExitHandler(display, lostExit, connection.get());
    return connection;
}

XConnection::XConnection(SerialQueue& queue, const XlibCalls& x, void* display)
    : queue_(queue), x_(x), display_(display) {}

XConnection::~XConnection() {
    if (watch_) watch_->cancel();
    watch_.reset();
    // Safe on a lost connection too: Xlib skips what needs the server, or meets the loss once
    // more and returns through the exit handler.
    x_.XCloseDisplay(static_cast<Display*>(display_));
}

void XConnection::watch(std::function<void()> readable, std::function<void()> lost) {
    lost_ = std::move(lost);
    watch_ =
        std::make_unique<FdSource>(queue_, x_.XConnectionNumber(static_cast<Display*>(display_)), FdSource::readable);
    watch_->setHandler([this, readable = std::move(readable)](unsigned events) {
        if (events & (FdSource::hangup | FdSource::error))
            markLost(*this);
        else if (readable)
            readable();
        (void)check();
    });
    watch_->resume();
}

bool XConnection::check() {
    if (!broken_) return true;
    if (told_) return false;
    told_ = true;
    if (watch_) watch_->cancel();
    // On the queue, after the caller's own work: the owner may then let this connection go.
    if (lost_) queue_.async([lost = lost_] { lost(); });
    return false;
}

}  // namespace tolvar
