#include "platform/UserHome.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tolvar {

std::string userHome() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (auto* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::optional<std::string> homeOfUser(std::string_view name) {
    std::string user(name);
    if (auto* pw = ::getpwnam(user.c_str()); pw && pw->pw_dir) return std::string(pw->pw_dir);
    return std::nullopt;
}

std::string currentFolder() {
    char* raw = ::getcwd(nullptr, 0);
    if (!raw) return {};
    std::string folder = raw;
    std::free(raw);
    return folder;
}

}  // namespace tolvar
