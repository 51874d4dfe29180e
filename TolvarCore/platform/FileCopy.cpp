/*
 * Copies a regular file into a newly created one, and empties a regular file in place. Both
 * functions open first and check the type on the descriptor, so what was checked is what gets read
 * or cut. Descriptors sit in a small owner type, which lets every early return close what it
 * opened.
 */
#include "platform/FileCopy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileIO.hpp"

namespace tolvar {

namespace {

std::string because(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Closes the descriptor when it goes.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same number twice, perhaps after it was given to another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// Every byte of `in` from where it stands into `out`.
Outcome copyBytes(int in, int out) {
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Outcome::failure(std::strerror(errno));
        }
        if (n == 0) return Outcome::success();
        if (Outcome written = writeAll(out, std::string_view(buffer, static_cast<std::size_t>(n))); !written)
            return written;
    }
}

}  // namespace

Outcome copyFile(const std::string& from, const std::string& to, mode_t mode) {
    // O_NONBLOCK keeps a pipe without a writer from blocking the open before the type check can
    // refuse it.
    Descriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.fd < 0) return Outcome::failure(because("couldn't read " + from, errno));
    struct stat facts {};
    if (::fstat(in.fd, &facts) != 0) return Outcome::failure(because("couldn't read " + from, errno));
    if (!S_ISREG(facts.st_mode)) return Outcome::failure("couldn't read " + from + ": not a regular file");
    // O_EXCL fails on anything already at `to`, even a dangling link. The removal further down is
    // therefore reached only after this call created the file.
    Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.fd < 0) return Outcome::failure(because("couldn't create " + to, errno));
    Outcome copied = copyBytes(in.fd, out.fd);
    // The umask cuts the mode given to open: 0666 under umask 022 becomes 0644. fchmod sets it in
    // full.
    if (copied && ::fchmod(out.fd, mode) != 0) copied = Outcome::failure(std::strerror(errno));
    if (copied) return copied;
    (void)removeFile(to);  // a part of a copy is no copy
    return Outcome::failure("couldn't copy " + from + " to " + to + ": " + copied.why());
}

Outcome emptyFile(const std::string& path) {
    // There is no O_TRUNC here, so nothing is cut before the type is known.
    Descriptor file(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0) return Outcome::failure(because("couldn't empty " + path, errno));
    struct stat facts {};
    if (::fstat(file.fd, &facts) != 0 || !S_ISREG(facts.st_mode))
        return Outcome::failure("couldn't empty " + path + ": not a regular file");
    if (::ftruncate(file.fd, 0) != 0) return Outcome::failure(because("couldn't empty " + path, errno));
    return Outcome::success();
}

}  // namespace tolvar
