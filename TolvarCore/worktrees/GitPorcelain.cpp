/*
 * Turns the text git prints for scripts into worktree blocks, change counts and lists of names.
 * Each reader cuts its input with split, picks pieces by their leading word or mark, and passes
 * names through unquoted, except in the NUL-separated form, where the bytes are already raw. The
 * readers keep no state and report no errors: fields they don't know are passed over, and quoting
 * that doesn't parse comes back unchanged.
 */
#include "worktrees/GitPorcelain.hpp"

#include "foundation/Text.hpp"

namespace tolvar::GitPorcelain {

namespace {

// The pieces between separators, empty ones dropped.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    // The pieces are views into `text`, so they hold only as long as the caller's output does.
    std::vector<std::string_view> out;
    size_t start = 0;
    // The separator must not be empty, or `start` would never move on. A last piece without a
    // separator after it still counts, because a failed search ends at the end of the text.
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + separator.size();
    }
    return out;
}

std::string withoutHeads(std::string_view ref) {
    std::string out(ref);
    static constexpr std::string_view heads = "refs/heads/";
    for (size_t at = out.find(heads); at != std::string::npos; at = out.find(heads, at)) out.erase(at, heads.size());
    return out;
}

WorktreeBlock readBlock(const std::vector<std::string_view>& fields, bool raw) {
    WorktreeBlock block;
    // Unquoting a raw value would damage a path that really begins and ends with a quote.
    auto value = [raw](std::string_view v) { return raw ? std::string(v) : unquoted(v); };
    for (std::string_view field : fields) {
        if (field.starts_with("worktree ")) {
            block.path = value(field.substr(9));
        } else if (field.starts_with("HEAD ")) {
            block.head = std::string(field.substr(5));
        } else if (field.starts_with("branch ")) {
            block.branch = withoutHeads(value(field.substr(7)));
        } else if (field.starts_with("prunable")) {
            // Matched by its beginning, since a reason may follow the word; the reason is not
            // kept.
            block.prunable = true;
        } else if (field == "locked" || field.starts_with("locked ")) {
            // For a bare "locked" this is an empty view, so the field is set to an empty reason
            // rather than left absent. Blanks go before unquoting, which needs the quote as the
            // very first character.
            std::string_view reason = field.substr(6);
            while (!reason.empty() && (reason.front() == ' ' || reason.front() == '\t')) reason.remove_prefix(1);
            while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\t')) reason.remove_suffix(1);
            block.locked = value(reason);
        }
    }
    return block;
}

}  // namespace

std::string unquoted(std::string_view text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
    std::string out;
    out.reserve(text.size());
    const std::string_view inner = text.substr(1, text.size() - 2);
    for (size_t i = 0; i < inner.size(); ++i) {
        char c = inner[i];
        if (c == '"') return std::string(text);  // a bare quote inside: not git's quoting
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // A backslash with nothing after it means the last quote was itself escaped, so the text
        // was never closed.
        if (++i >= inner.size()) return std::string(text);
        char e = inner[i];
        switch (e) {
            case 'a': out.push_back('\a'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'v': out.push_back('\v'); break;
            case '\\': out.push_back('\\'); break;
            case '"': out.push_back('"'); break;
            default: {
                // An octal byte has exactly three digits, the first at most 3, which keeps it
                // within 255. For example \303 is 3*64 + 0*8 + 3 = 195.
                if (e < '0' || e > '3' || i + 2 >= inner.size()) return std::string(text);
                int value = 0;
                for (int k = 0; k < 3; ++k) {
                    char d = inner[i + k];
                    if (d < '0' || d > '7') return std::string(text);
                    value = value * 8 + (d - '0');
                }
                out.push_back(static_cast<char>(value));
                // Two steps here and one from the loop pass all three digits.
                i += 2;
            }
        }
    }
    return out;
}

std::vector<WorktreeBlock> worktreeBlocks(std::string_view output, bool nulSeparated) {
    std::vector<WorktreeBlock> blocks;
    // The lengths are given because a plain literal would end at its first NUL and leave an empty
    // separator.
    const std::string_view blockEnd = nulSeparated ? std::string_view("\0\0", 2) : std::string_view("\n\n");
    const std::string_view fieldEnd = nulSeparated ? std::string_view("\0", 1) : std::string_view("\n");
    for (std::string_view block : split(output, blockEnd))
        blocks.push_back(readBlock(split(block, fieldEnd), nulSeparated));
    return blocks;
}

Status status(std::string_view output) {
    Status result;
    for (std::string_view line : split(output, "\n")) {
        if (line.starts_with("??")) {
            // The name starts after the two marks and a blank; a line too short to hold one gives
            // an empty name.
            result.untracked.push_back(unquoted(line.size() > 3 ? line.substr(3) : std::string_view()));
        } else {
            // "!!" lines would land here too, so this reader needs output asked for without
            // ignored entries.
            ++result.changed;
        }
    }
    return result;
}

std::vector<std::string> ignored(std::string_view output) {
    std::vector<std::string> out;
    for (std::string_view line : split(output, "\n"))
        if (line.starts_with("!! ")) out.push_back(unquoted(line.substr(3)));
    return out;
}

}  // namespace tolvar::GitPorcelain
