#pragma once
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace tolvar::test {

// The exit status of a child that could not get a mount namespace of its own.
inline constexpr int noPrivateMounts = 77;

// Runs `body` in a child process with a mount namespace of its own (its mounts private, so what
// it mounts is seen by no other process and goes when it ends). The child's test checks print as
// usual; the answer is its exit status: 0 when they all held, noPrivateMounts when the machine
// cannot give it a namespace. Objects made inside `body` are gone before the child ends.
inline int inPrivateMounts(const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(noPrivateMounts);
        body();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A small tmpfs at `onto`, inside a private namespace only.
inline bool childTmpfs(const std::string& onto) {
    return ::mount("tmpfs", onto.c_str(), "tmpfs", 0, "size=4m,mode=0755") == 0;
}

}  // namespace tolvar::test
