#include "foundation/SharedHelpers.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "foundation/Files.hpp"
#include "foundation/Text.hpp"

namespace tolvar {

void appendLine(std::string_view line, const std::string& path, long long maxBytes) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && st.st_size > maxBytes) {
        std::string older = path + ".1";
        ::unlink(older.c_str());
        ::rename(path.c_str(), older.c_str());
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    std::string bytes(line);
    bytes.push_back('\n');
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

namespace {
std::string homeOf(std::string_view user) {
    if (user.empty()) {
        if (const char* h = std::getenv("HOME"); h && *h) return h;
        if (auto* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
        return {};
    }
    std::string name(user);
    if (auto* pw = getpwnam(name.c_str()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

std::string absolute(std::string path) {
    if (!path.empty() && path.front() == '/') return path;
    std::vector<char> buf(4096);
    if (!getcwd(buf.data(), buf.size())) return path;
    return joinPath(buf.data(), path);
}
}  // namespace

std::string expand(std::string_view path) {
    if (!path.empty() && path.front() == '~') {
        auto slash = path.find('/');
        std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
        std::string home = homeOf(user);
        if (!home.empty()) {
            std::string rest = slash == std::string_view::npos ? "" : std::string(path.substr(slash));
            return absolute(home + rest);
        }
    }
    return absolute(std::string(path));
}

std::string gbWords(double gb) {
    double shown = gb >= 0 ? gb : 0;  // NaN compares false, so it shows as 0 too
    bool wide = !(gb < 10);
    return format(wide ? "%.0f GB" : "%.1f GB", shown);
}

}  // namespace tolvar
