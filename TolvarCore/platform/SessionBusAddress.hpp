#pragma once
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvar {

// Where the person's desktop session bus is. The program finds it itself and hands the address
// to the bus library, so that a binary given a file capability (secure-execution mode, where the
// library's own look-up through secure_getenv sees no environment at all) finds the same bus as
// one without: DBUS_SESSION_BUS_ADDRESS, else the "bus" socket in XDG_RUNTIME_DIR, else the one
// in /run/user/<uid> when XDG_RUNTIME_DIR is not set. The variables are read with plain getenv:
// they are the person's own, and the helper runs as that person.
struct SessionBusLookup {
    // A variable of the environment; none when it is not set.
    std::function<std::optional<std::string>(const std::string& name)> variable;
    uid_t user = 0;
    // The folder of the users' runtime folders, each named by its user id.
    std::string runUser = "/run/user";

    // This process's environment and user.
    static SessionBusLookup live();
};

// The address to connect to; false with the reason, which begins "no session bus (", when there
// is none. A runtime folder's "bus" counts only when it is a socket of the user's own.
bool findSessionBus(const SessionBusLookup& lookup, std::string* address, std::string* why);

// The entries of a D-Bus address list (";" between entries) that reach a local socket (transport
// "unix"), in their order; empty when there is none. Entries of other transports are left out,
// so the environment never names a program for the helper to start ("unixexec:").
std::string localBusAddress(std::string_view address);

// A path as a D-Bus address value: every byte other than [-_/.a-zA-Z0-9] as %XX.
std::string busAddressEscape(std::string_view path);

}  // namespace tolvar
