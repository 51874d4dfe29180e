/*
 * Small wrappers over system calls that keep no state: realPath and temporaryFolder fall back to
 * another string, while availableBytes reports a failure as an absent value.
 */
#include "platform/FileSystem.hpp"

#include <sys/statvfs.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

namespace tolvar::FileSystem {

std::string realPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return path;
    std::string resolved(buffer);
    if (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
    return resolved;
}

std::string temporaryFolder() {
    const char* env = std::getenv("TMPDIR");
    if (env != nullptr && env[0] == '/') return env;
    return "/tmp";
}

std::optional<std::int64_t> availableBytes(const std::string& path) {
    struct statvfs facts {};
    if (::statvfs(path.c_str(), &facts) != 0) return std::nullopt;
    // f_bavail counts units of f_frsize: 1000 units of 4096 bytes give 4096000. Both are widened
    // before the multiplication.
    return static_cast<std::int64_t>(facts.f_bavail) * static_cast<std::int64_t>(facts.f_frsize);
}

void sleepFor(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace tolvar::FileSystem
