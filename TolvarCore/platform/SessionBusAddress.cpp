#include "platform/SessionBusAddress.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace tolvar {

SessionBusLookup SessionBusLookup::live() {
    SessionBusLookup lookup;
    lookup.variable = [](const std::string& name) -> std::optional<std::string> {
        // Not secure_getenv: in secure-execution mode it would hide the person's own session.
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
    lookup.user = ::getuid();
    return lookup;
}

std::string localBusAddress(std::string_view address) {
    std::string kept;
    while (!address.empty()) {
        auto end = address.find(';');
        std::string_view entry = address.substr(0, end);
        address = end == std::string_view::npos ? std::string_view() : address.substr(end + 1);
        if (!entry.starts_with("unix:")) continue;
        if (!kept.empty()) kept += ';';
        kept += entry;
    }
    return kept;
}

std::string busAddressEscape(std::string_view path) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '/' || c == '.';
        if (plain) {
            out += c;
            continue;
        }
        auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    }
    return out;
}

bool findSessionBus(const SessionBusLookup& lookup, std::string* address, std::string* why) {
    auto fail = [why](const std::string& reason) {
        if (why) *why = "no session bus (" + reason + ")";
        return false;
    };
    auto variable = [&](const std::string& name) {
        auto value = lookup.variable ? lookup.variable(name) : std::nullopt;
        return value && !value->empty() ? value : std::nullopt;
    };
    if (auto given = variable("DBUS_SESSION_BUS_ADDRESS")) {
        std::string local = localBusAddress(*given);
        if (local.empty()) return fail("DBUS_SESSION_BUS_ADDRESS names no local socket");
        if (address) *address = local;
        return true;
    }
    auto runtime = variable("XDG_RUNTIME_DIR");
    std::string folder = runtime ? *runtime : lookup.runUser + "/" + std::to_string(lookup.user);
    std::string socket = folder + "/bus";
    std::string unset = runtime ? "DBUS_SESSION_BUS_ADDRESS is not set, and "
                                : "neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set, and ";
    struct stat info {};
    if (::stat(socket.c_str(), &info) != 0) return fail(unset + socket + " is missing");
    // A socket the user does not own is someone else's bus: never spoken to.
    if (!S_ISSOCK(info.st_mode) || info.st_uid != lookup.user)
        return fail(unset + socket + " is not a bus socket of this user's");
    if (address) *address = "unix:path=" + busAddressEscape(socket);
    return true;
}

}  // namespace tolvar
