/*
 * Answers small questions about files and keeps the rule for replacing a stored record. writeStore
 * reads what stands there, has moveAsideIfDamaged move it away or refuse, and writes only if that
 * succeeded. A failure at any step is handed up with its reason, and the new bytes are then not
 * written.
 */
#include "foundation/Files.hpp"

namespace tolvar {

std::optional<std::string> readFile(const std::string& path, std::size_t maxBytes) {
    FileRead read = readBounded(path, maxBytes);
    if (!read.ok()) return std::nullopt;
    return std::move(read.bytes);
}

std::optional<Date> lastModified(const std::string& path) {
    auto info = fileInfo(path);
    if (!info) return std::nullopt;
    return Date{static_cast<double>(info->modifiedSeconds) + static_cast<double>(info->modifiedNanoseconds) / 1e9};
}

// The link itself is looked at, not its target, so freeNameBeside also passes over a name held by
// a dangling link.
bool fileExists(const std::string& path) { return fileInfo(path, false).has_value(); }

bool isDirectory(const std::string& path) {
    auto info = fileInfo(path);
    return info && info->kind == FileInfo::Kind::folder;
}

std::string freeNameBeside(const std::string& path, const std::string& suffix) {
    std::string candidate = path + suffix;
    for (int n = 2; fileExists(candidate); ++n) candidate = path + suffix + "." + std::to_string(n);
    return candidate;
}

std::string asidePath(const std::string& path) { return path + ".unreadable"; }

Outcome moveAside(const std::string& path, std::string* movedTo, const std::string& suffix) {
    if (!fileExists(path)) return Outcome::success();
    // A name taken between the look and the move is passed over, never replaced.
    for (int tries = 0; tries < 100; ++tries) {
        std::string to = freeNameBeside(path, suffix);
        // Only a name taken meanwhile leads to another try; any other failure is returned at once
        // with its own reason.
        bool taken = false;
        Outcome moved = renameWithoutReplacing(path, to, &taken);
        if (moved && movedTo) *movedTo = to;
        if (moved || !taken) return moved;
    }
    return Outcome::failure("couldn't move " + path + " aside: every free name beside it was taken meanwhile");
}

Outcome moveAsideIfDamaged(const std::string& path, const FileRead& read, bool decoded, std::string* movedTo) {
    if (read.state == FileRead::State::missing || (read.ok() && decoded)) return Outcome::success();
    if (read.state == FileRead::State::unreadable)
        return Outcome::failure(read.why + "; it is left as it is, not written over");
    return moveAside(path, movedTo);
}

Outcome writeStore(const std::string& path, std::string_view bytes,
                   const std::function<bool(std::string_view)>& decodes, std::size_t limit, std::string* movedTo) {
    FileRead before = readBounded(path, limit);
    // The decoder runs only on bytes that were read in full; for a failed read the state alone
    // decides.
    bool decoded = before.ok() && decodes(before.bytes);
    if (Outcome aside = moveAsideIfDamaged(path, before, decoded, movedTo); !aside) return aside;
    return writeFileAtomically(path, bytes, 0600);
}

}  // namespace tolvar
