#include "worktrees/RemovalJournal.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "foundation/Digest.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "platform/FileIO.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Folders.hpp"
#include "platform/PathNames.hpp"

namespace tolvar {

namespace {

constexpr std::string_view firstLine = "tolvar worktree removal 1";
constexpr std::array<std::string_view, 5> stepWords{"settingAside", "movingData", "trashing", "deleting", "deleted"};
constexpr std::string_view journalEnding = ".journal";

std::string escaped(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (c > 0x20 && c < 0x7f && c != '%') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hexDigit(text[i + 1]);
        int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

void line(std::string& out, std::string_view key, std::string_view value) {
    out.append(key).append(" ").append(escaped(value)).append("\n");
}

void keptLine(std::string& out, std::string_view key, const WorktreeSafety::Kept& kept) {
    out.append(key).append(" ").append(std::to_string(kept.bytes)).append(" ").append(escaped(kept.path)).append("\n");
}

}  // namespace

std::string_view stepWord(RemovalJournal::Step step) { return stepWords[static_cast<std::size_t>(step)]; }

std::string RemovalJournal::folder() { return joinPath(Paths::home(), "worktree-removals"); }

std::string RemovalJournal::fileFor(const std::string& worktree) {
    return joinPath(folder(), sha256Hex(worktree).substr(0, 16) + std::string(journalEnding));
}

std::string RemovalJournal::text() const {
    std::string out(firstLine);
    out += "\n";
    line(out, "step", stepWord(step));
    line(out, "worktree", worktree);
    line(out, "repo", repo);
    line(out, "aside", aside);
    line(out, "holder", holder);
    line(out, "record", record);
    line(out, "branch", removal.branch);
    if (removal.head) line(out, "head", *removal.head);
    if (removal.remote) line(out, "remote", *removal.remote);
    if (removal.dataFolder) line(out, "dataFolder", *removal.dataFolder);
    for (const auto& k : removal.movedData) keptLine(out, "data", k);
    for (const auto& k : removal.clearedBuilds) keptLine(out, "built", k);
    return out;
}

std::optional<RemovalJournal> RemovalJournal::parse(std::string_view text) {
    RemovalJournal j;
    bool started = false;
    bool stepped = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // a journal ends in a line end
        const std::string_view l = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (!started) {
            if (l != firstLine) return std::nullopt;
            started = true;
            continue;
        }
        const std::size_t space = l.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        const std::string_view key = l.substr(0, space);
        std::string_view rest = l.substr(space + 1);
        if (key == "data" || key == "built") {
            const std::size_t gap = rest.find(' ');
            if (gap == std::string_view::npos) return std::nullopt;
            auto bytes = number(rest.substr(0, gap));
            auto path = unescaped(rest.substr(gap + 1));
            if (!bytes || !path) return std::nullopt;
            (key == "data" ? j.removal.movedData : j.removal.clearedBuilds).push_back({*path, *bytes});
            continue;
        }
        auto value = unescaped(rest);
        if (!value) return std::nullopt;
        if (key == "step") {
            auto at = std::find(stepWords.begin(), stepWords.end(), *value);
            if (at == stepWords.end()) return std::nullopt;
            j.step = static_cast<Step>(at - stepWords.begin());
            stepped = true;
        } else if (key == "worktree") {
            j.worktree = *value;
        } else if (key == "repo") {
            j.repo = *value;
        } else if (key == "aside") {
            j.aside = *value;
        } else if (key == "holder") {
            j.holder = *value;
        } else if (key == "record") {
            j.record = *value;
        } else if (key == "branch") {
            j.removal.branch = *value;
        } else if (key == "head") {
            j.removal.head = *value;
        } else if (key == "remote") {
            j.removal.remote = *value;
        } else if (key == "dataFolder") {
            j.removal.dataFolder = *value;
        } else {
            return std::nullopt;
        }
    }
    // Only absolute paths are ever acted on.
    for (const std::string* path : {&j.worktree, &j.repo, &j.aside, &j.holder})
        if (!path->starts_with("/")) return std::nullopt;
    if (!stepped) return std::nullopt;
    return j;
}

Outcome RemovalJournal::save() const {
    if (auto made = makeFolders(folder(), 0700); !made.ok()) return made;
    return writeFileAtomically(fileFor(worktree), text(), 0600);
}

Outcome RemovalJournal::clear(const std::string& worktree) {
    auto removed = removeFile(fileFor(worktree));
    if (removed.ok()) (void)syncToDisk(folder());
    return removed;
}

std::vector<std::pair<std::string, std::optional<RemovalJournal>>> RemovalJournal::all() {
    std::vector<std::pair<std::string, std::optional<RemovalJournal>>> out;
    for (const auto& e : folders::list(folder())) {
        if (e.directory || e.link || !e.name.ends_with(journalEnding)) continue;
        const std::string path = joinPath(folder(), e.name);
        auto bytes = readFile(path, 4 * 1024 * 1024);
        out.emplace_back(path, bytes ? parse(*bytes) : std::nullopt);
    }
    return out;
}

}  // namespace tolvar
