#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tolvar {

// Reads parts of one regular file without reading the rest: the head and tail of a long
// transcript, the first bytes of a log. Anything but a regular file (a FIFO, a folder) is not
// opened, so a strange entry never blocks the reader.
class FileReader {
public:
    explicit FileReader(const std::string& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Up to `count` bytes from `offset`; fewer at the end of the file, empty on failure.
    std::string read(std::int64_t offset, std::size_t count);
    // The size, found by seeking to the end; none when that fails.
    std::optional<std::int64_t> size();

private:
    int fd_ = -1;
};

}  // namespace tolvar
