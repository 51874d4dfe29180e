#pragma once
#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace tolvar::test {

// A bind mount for the length of a test: made only when running as root, always undone (lazily,
// so a test that failed half-way still leaves nothing mounted). Declare it after the temp folders
// it joins, so it goes before they are removed.
class BindMount {
public:
    BindMount(const std::string& from, const std::string& onto) : onto_(onto) {
        mounted_ = ::geteuid() == 0 && ::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BindMount() {
        if (mounted_) ::umount2(onto_.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    bool mounted() const { return mounted_; }

private:
    std::string onto_;
    bool mounted_ = false;
};

}  // namespace tolvar::test
