/*
 * Holds one regular file open and reads pieces of it at given offsets. The constructor stores the
 * descriptor only after its checks, and the other methods take a negative one to mean that there
 * is no file.
 */
#include "platform/FileReader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tolvar {

FileReader::FileReader(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

FileReader::~FileReader() {
    if (fd_ >= 0) ::close(fd_);
}

std::string FileReader::read(std::int64_t offset, std::size_t count) {
    std::string out;
    if (fd_ < 0 || offset < 0) return out;
    out.resize(count);
    std::size_t got = 0;
    while (got < count) {
        ssize_t n =
            ::pread(fd_, out.data() + got, count - got, static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
        if (n < 0 && errno == EINTR) continue;
        // The end and an error both stop here with what was got: 20 bytes asked at offset 90 of a
        // 100-byte file give 10.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

std::optional<std::int64_t> FileReader::size() {
    if (fd_ < 0) return std::nullopt;
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return std::nullopt;
    return static_cast<std::int64_t>(end);
}

}  // namespace tolvar
