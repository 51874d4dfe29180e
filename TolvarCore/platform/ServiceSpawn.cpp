#include "platform/ServiceSpawn.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvar {

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int FileHandle::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

std::optional<FileHandle> openForAppending(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    return FileHandle(fd);
}

namespace ServiceSpawn {

namespace {

bool holdsNul(const std::string& s) { return s.find('\0') != std::string::npos; }

struct Attributes {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int rc = 0;

    Attributes() {
        rc |= ::posix_spawn_file_actions_init(&actions);
        rc |= ::posix_spawnattr_init(&attributes);
    }
    ~Attributes() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

}  // namespace

Result start(const Request& r) {
    Result result;
    if (r.program.empty() || r.program[0] != '/' || holdsNul(r.program)) {
        result.error = std::strerror(ENOENT);
        return result;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(r.program.c_str()));
    for (const auto& a : r.arguments) {
        if (holdsNul(a)) {
            result.error = std::strerror(EINVAL);
            return result;
        }
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStorage;
    for (const auto& [key, value] : r.environment) {
        // A name with "=" or a NUL anywhere would reach the child as some other variable.
        if (key.empty() || key.find('=') != std::string::npos || holdsNul(key) || holdsNul(value)) continue;
        envStorage.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& e : envStorage) envp.push_back(e.data());
    envp.push_back(nullptr);

    // A descriptor among 0..2 would be overwritten by the child's own set-up before its dup.
    int output = r.output;
    FileHandle moved;
    if (output >= 0 && output <= 2) {
        moved = FileHandle(::fcntl(output, F_DUPFD_CLOEXEC, 3));
        output = moved.fd();
    }

    Attributes a;
    if (::fcntl(0, F_GETFD) == -1) a.rc |= ::posix_spawn_file_actions_addopen(&a.actions, 0, "/dev/null", O_RDONLY, 0);
    if (output >= 0) {
        a.rc |= ::posix_spawn_file_actions_adddup2(&a.actions, output, 1);
        a.rc |= ::posix_spawn_file_actions_adddup2(&a.actions, output, 2);
    } else {
        a.rc |= ::posix_spawn_file_actions_addopen(&a.actions, 1, "/dev/null", O_WRONLY, 0);
        a.rc |= ::posix_spawn_file_actions_addopen(&a.actions, 2, "/dev/null", O_WRONLY, 0);
    }
    a.rc |= ::posix_spawn_file_actions_addclosefrom_np(&a.actions, 3);
    if (r.directory) a.rc |= ::posix_spawn_file_actions_addchdir_np(&a.actions, r.directory->c_str());

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    a.rc |= ::posix_spawnattr_setsigmask(&a.attributes, &none);
    a.rc |= ::posix_spawnattr_setsigdefault(&a.attributes, &all);
    a.rc |=
        ::posix_spawnattr_setflags(&a.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    if (a.rc != 0) {
        result.error = std::strerror(EINVAL);
        return result;
    }
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, r.program.c_str(), &a.actions, &a.attributes, argv.data(), envp.data());
    if (rc != 0) {
        result.error = std::strerror(rc);
        return result;
    }
    result.pid = pid;
    return result;
}

std::optional<Termination> reap(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno == EINTR) continue;
        return std::nullopt;
    }
    if (WIFSIGNALED(status)) return Termination{true, WTERMSIG(status)};
    return Termination{false, WIFEXITED(status) ? WEXITSTATUS(status) : 0};
}

const std::string& loginShell() {
    static const std::string shell = [] {
        struct stat st {};
        if (auto* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && pw->pw_shell[0] == '/' &&
                                               ::stat(pw->pw_shell, &st) == 0 && S_ISREG(st.st_mode) &&
                                               ::access(pw->pw_shell, X_OK) == 0)
            return std::string(pw->pw_shell);
        return std::string("/bin/sh");
    }();
    return shell;
}

}  // namespace ServiceSpawn
}  // namespace tolvar
