#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tolvar {

// Path and volume facts the disk look and the drill ask of the file system.
namespace FileSystem {

// Every symbolic link, "." and ".." resolved, no trailing "/" (but "/" itself); the path unchanged
// when it cannot be resolved.
std::string realPath(const std::string& path);

// The per-user temporary folder as the system names it ($TMPDIR when absolute, else "/tmp").
std::string temporaryFolder();

// Bytes of the volume holding the path that an unprivileged user may still fill; absent when the
// volume cannot be read.
std::optional<std::int64_t> availableBytes(const std::string& path);

// Blocks the CPU of the calling thread for the given seconds (a settle wait).
void sleepFor(double seconds);

}  // namespace FileSystem
}  // namespace tolvar
