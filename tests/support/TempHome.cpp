/*
 * Gives tests a temp folder that is removed with its object, a temp home that the environment and
 * Paths both point to, and small helpers for file modes and shell commands.
 */
#include "TempHome.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "foundation/Paths.hpp"

namespace tolvar::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tolvar-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable again so a test that removed write bits still cleans up.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Runs before the iterator steps into the folder, so one without read permission can still
        // be opened. Links are skipped because chmod follows them and would change a folder
        // elsewhere.
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content, unsigned mode) const {
    std::filesystem::path p = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    ::chmod(p.c_str(), mode);
    return p.string();
}

TempHome::TempHome() {
    ::setenv("TOLVAR_HOME", path().c_str(), 1);
    Paths::overrideHomeForTesting(path());
}

TempHome::~TempHome() { ::unsetenv("TOLVAR_HOME"); }

// Uses lstat, so a link gives its own mode. The mask drops the file type: 0100755 becomes 0755. A
// missing path gives 0.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

int sh(const std::string& line) {
    int rc = std::system(line.c_str());
    // A shell ended by a signal has no exit status and gives -1, as does a failed start.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string shOut(const std::string& line) {
    std::string out;
    FILE* p = popen(line.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace tolvar::test
