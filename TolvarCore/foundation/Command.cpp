/*
 * Turns requests into spool file names and back again. fileName() joins a verb and an argument,
 * and parse() takes such a name apart and checks the argument by its kind's own rule before a
 * Command is built. leave() puts a request into the folder under that name, while take() drains
 * the folder and keeps the entries whose names parse. Both directions read the same verb tables,
 * so changing a word there changes what is written and what is accepted together. The file's
 * content is the requester text, which here() builds from the process's ancestors and
 * requesterText() brings to one form on both sides.
 */
#include "foundation/Command.hpp"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "foundation/Date.hpp"
#include "foundation/Files.hpp"
#include "foundation/HeadsUpKey.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "platform/ProcFS.hpp"
#include "platform/SpoolFolder.hpp"
#include "platform/UserHome.hpp"

namespace tolvar {

namespace {

using Kind = Command::Kind;

// One row of the verb tables, read both ways: from kind to word when a name is built, from word to
// kind when it is parsed.
struct Verb {
    Kind kind;
    std::string_view word;
};

// Being listed here is what makes a kind take an argument. A kind added here also needs a case in
// parse(), whose default refuses it, and one in fileName() unless its argument is `text`.
constexpr Verb argumentVerbs[] = {
    {Kind::restart, "restart"},
    {Kind::stop, "stop"},
    {Kind::start, "start"},
    {Kind::calm, "calm"},
    {Kind::uncalm, "uncalm"},
    {Kind::archive, "archive"},
    {Kind::restore, "restore"},
    {Kind::keep, "keep"},
    {Kind::unkeep, "unkeep"},
    {Kind::shutDown, "shutdown"},
    {Kind::showWindow, "showwindow"},
    {Kind::stopSession, "stopsession"},
    {Kind::stopLeftover, "stopleftover"},
    {Kind::installers, "installers"},
    {Kind::stopWork, "stopwork"},
    {Kind::stopAIServer, "stopaiserver"},
    {Kind::deleteSimulator, "deletesimulator"},
    {Kind::deleteDeviceSupport, "deletedevicesupport"},
    {Kind::deleteGrowth, "deletegrowth"},
    {Kind::clearCheckpoints, "clearcheckpoints"},
    {Kind::forceStop, "forcestop"},
    {Kind::offWatch, "offwatch"},  // "offwatchstop" when the services are stopped too
    {Kind::pause, "pause"},
    {Kind::keepRunning, "keeprunning"},
    {Kind::stopNow, "stopnow"},
    {Kind::keepFor, "keepfor"},
    {Kind::keepAllSoon, "keepallsoon"},
    {Kind::away, "away"},
};

// parse() looks here only when the argument is empty, so "clean" and "clean." are accepted and
// "clean.x" is not.
constexpr Verb plainVerbs[] = {
    {Kind::clean, "clean"},
    {Kind::coolNow, "coolnow"},
    {Kind::freeNow, "freenow"},
    {Kind::askAccess, "askaccess"},
    {Kind::refresh, "refresh"},
    {Kind::dockerClear, "dockerclear"},
    {Kind::measureDisk, "measuredisk"},
    {Kind::clearWorktreeBuilds, "clearworktreebuilds"},
    {Kind::removeWorktrees, "removeworktrees"},
    {Kind::dockerStart, "dockerstart"},
    {Kind::resume, "resume"},
    {Kind::back, "back"},
    {Kind::claudeKeepLonger, "claudekeeplonger"},
};

// Counted in user-perceived characters, while the limit below counts bytes of the request file.
constexpr std::size_t requesterCharacters = 160;
constexpr std::size_t requesterBytes = 400;
// The leading dot is not what keeps parse() from accepting such a name, since it skips dots. What
// remains starts with "sending-", and no verb does.
constexpr std::string_view sendingPrefix = ".sending-";
// A temp file this young may still be written by a sender; older ones are debris.
constexpr double sendingGrace = 60;

// The word for a kind, from whichever table lists it; empty when neither does.
std::string_view verbWord(Kind kind) {
    for (const auto& v : argumentVerbs)
        if (v.kind == kind) return v.word;
    for (const auto& v : plainVerbs)
        if (v.kind == kind) return v.word;
    return {};
}

bool takesArgument(Kind kind) {
    for (const auto& v : argumentVerbs)
        if (v.kind == kind) return true;
    return false;
}

// An optional "+" or "-" and decimal digits only, within the type's range.
template <class I>
std::optional<I> integer(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        // Only one sign is taken off, so "+-5" still holds a sign and fails the digit test below.
        text.remove_prefix(1);
    }
    // Refuses empty text as well as a sign standing alone.
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // The digits are read without their sign into the widest unsigned type, so the size of the
    // lowest negative value fits too.
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // from_chars reports an error for more than 64 bits instead of wrapping around.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if constexpr (std::is_unsigned_v<I>) {
        // "-0" is still zero and passes; other negative numbers have no unsigned value.
        if (negative && magnitude != 0) return std::nullopt;
        if (magnitude > std::numeric_limits<I>::max()) return std::nullopt;
        return static_cast<I>(magnitude);
    } else {
        using U = std::make_unsigned_t<I>;
        auto most = static_cast<std::uint64_t>(static_cast<U>(std::numeric_limits<I>::max()));
        if (!negative) {
            if (magnitude > most) return std::nullopt;
            return static_cast<I>(magnitude);
        }
        // The negative side reaches one further than the positive: for 32 bits, "-2147483648" is
        // accepted and "2147483648" is not.
        if (magnitude > most + 1) return std::nullopt;
        // Returned directly, because this magnitude does not fit the signed type and could not be
        // negated there.
        if (magnitude == most + 1) return std::numeric_limits<I>::min();
        return static_cast<I>(-static_cast<I>(magnitude));
    }
}

// Both bounds are included. Text that is no number and a number out of range give the same empty
// result.
std::optional<std::int64_t> inRange(std::string_view text, std::int64_t low, std::int64_t high) {
    auto n = integer<std::int64_t>(text);
    if (!n || *n < low || *n > high) return std::nullopt;
    return n;
}

// Process ids 0 and 1 (and negatives) would reach every process or a group: never accepted.
std::optional<std::int32_t> processId(std::string_view text) {
    // Reading straight into 32 bits refuses larger numbers; a wider read followed by a cast could
    // turn them into some other process's id.
    auto n = integer<std::int32_t>(text);
    if (!n || *n <= 1) return std::nullopt;
    return n;
}

// Empty pieces are kept, so "5-" gives "5" and "", and the result has at least one piece. The
// pieces are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    for (;;) {
        auto at = text.find(separator, from);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(from));
            return pieces;
        }
        pieces.push_back(text.substr(from, at - from));
        from = at + 1;
    }
}

// Covers the C0 range, DEL and the C1 range up to 0x9F.
bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// An argument that becomes part of a path: one plain component, never "." or "..".
bool pathSafe(std::string_view text) {
    // Two dots in a row are refused anywhere, so "a..b" fails too, while single dots inside a name
    // such as "a.b" pass.
    if (text.empty() || text == "." || text.find('/') != std::string_view::npos ||
        text.find("..") != std::string_view::npos)
        return false;
    for (char32_t c : codePoints(text))
        if (isControl(c)) return false;
    return true;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 8-4-4-4-12 hexadecimal digits.
bool isUUIDText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The dashes sit after 8, 12, 16 and 20 digits; counting the dashes before them gives the
        // indexes 8, 13, 18 and 23.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isHexDigit(text[i])) return false;
    }
    return true;
}

// Each user-perceived character, judged by its first code point (so a letter with a combining
// accent is a letter), passes the test.
template <class Test>
bool everyCharacter(std::string_view text, Test&& test) {
    // Works on a copy that loses one character from its front each round. Empty text passes, so
    // callers that need content check for it themselves.
    std::string rest(text);
    while (!rest.empty()) {
        std::string first = prefixCharacters(rest, 1);
        // The piece must be a real, non-empty beginning of the rest. Otherwise the erase below
        // would remove the wrong bytes, or nothing, and the loop would not end.
        if (first.empty() || rest.compare(0, first.size(), first) != 0) return false;
        auto points = codePoints(first);
        if (points.empty() || !test(points.front())) return false;
        rest.erase(0, first.size());
    }
    return true;
}

// Lossy decoding replaces malformed bytes, so the text comes back unchanged only when there were
// none.
bool validUTF8(std::string_view text) { return decodeUTF8Lossy(text) == text; }

// Other white space, such as a carriage return, is left in place.
std::string trimBlanksAndTabs(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

// ---- making requests ------------------------------------------------------------------------------

Command Command::shutDown(DeviceKind device) {
    Command c;
    c.kind = Kind::shutDown;
    c.device = device;
    return c;
}

Command Command::showWindow(std::int32_t pid, std::uint64_t window) {
    Command c;
    c.kind = Kind::showWindow;
    c.pid = pid;
    c.window = window;
    return c;
}

Command Command::installers(InstallerAction action) {
    Command c;
    c.kind = Kind::installers;
    c.action = action;
    return c;
}

// `starts` is matched to `pids` by position, which is up to the caller: the lengths are not
// compared here.
Command Command::stopWork(std::vector<std::int32_t> pids, std::vector<std::uint64_t> starts) {
    Command c;
    c.kind = Kind::stopWork;
    c.pids = std::move(pids);
    c.starts = std::move(starts);
    return c;
}

// The start stays in this value only. fileName() does not write it, so the same request read back
// from the spool has an empty `starts` and does not compare equal.
Command Command::stopAIServer(std::int32_t pid, std::uint64_t start) {
    Command c = withPid(Kind::stopAIServer, pid);
    c.starts = {start};
    return c;
}

Command Command::offWatch(std::vector<std::string> ids, bool alsoStop) {
    Command c;
    c.kind = Kind::offWatch;
    c.ids = std::move(ids);
    c.alsoStop = alsoStop;
    return c;
}

// Neither value is checked here. A day count outside 0 to 3650 or an id that validKeepId() refuses
// still gets a file name, but parse() turns that name down.
Command Command::keepFor(std::int64_t days, std::string id) {
    Command c;
    c.kind = Kind::keepFor;
    c.number = days;
    c.text = std::move(id);
    return c;
}

// Takes the kind as given; parse() passes only kinds found in plainVerbs.
Command Command::plain(Kind kind) {
    Command c;
    c.kind = kind;
    return c;
}

// ---- file names ----------------------------------------------------------------------------------

std::string Command::fileName() const {
    std::string verb(verbWord(kind));
    // The flag has no place in the argument, so it is carried by a second verb that parse() knows
    // apart from the table.
    if (kind == Kind::offWatch && alsoStop) verb = "offwatchstop";
    if (!takesArgument(kind)) return verb;
    std::string arg;
    switch (kind) {
        case Kind::calm:
        case Kind::uncalm:
        case Kind::stopSession:
        case Kind::stopLeftover:
        case Kind::stopAIServer:
        case Kind::forceStop: arg = std::to_string(pid); break;
        // Process 501 and window 7 give "showwindow.501-7".
        case Kind::showWindow: arg = std::to_string(pid) + "-" + std::to_string(window); break;
        case Kind::shutDown: arg = std::string(rawValue(device)); break;
        case Kind::installers: arg = std::string(rawValue(action)); break;
        // Pids 12 and 34 give "stopwork.12-34"; the starts are left out.
        case Kind::stopWork:
            for (std::size_t i = 0; i < pids.size(); ++i) {
                if (i) arg += '-';
                arg += std::to_string(pids[i]);
            }
            break;
        case Kind::offWatch:
            for (std::size_t i = 0; i < ids.size(); ++i) {
                if (i) arg += ',';
                arg += ids[i];
            }
            break;
        case Kind::pause:
        case Kind::keepAllSoon:
        case Kind::away: arg = std::to_string(number); break;
        // Days come first because they hold no dot: 7 and "session:a.b" give
        // "keepfor.7.session:a.b", which parse() splits at the first dot of the argument.
        case Kind::keepFor: arg = std::to_string(number) + "." + text; break;
        // The remaining kinds carry `text` exactly as it is, without the checks parse() makes.
        default: arg = text; break;
    }
    // An empty argument still leaves the dot, as in "restart.", and parse() refuses that form.
    return verb + "." + arg;
}

bool Command::validKeepId(std::string_view id) {
    if (!startsWith(id, "session:") && !startsWith(id, "worktree:")) return false;
    // Counted in user-perceived characters, so an accented letter made of two code points counts
    // once.
    if (characterCount(id) > 200) return false;
    if (id.find('/') != std::string_view::npos || id.find("..") != std::string_view::npos) return false;
    return everyCharacter(
        id, [](char32_t c) { return isLetterOrNumber(c) || c == U':' || c == U'-' || c == U'_' || c == U'.'; });
}

// Finds the kind by its word first, then lets that kind's case judge the argument. Most cases
// refuse the whole name when the argument fails; the two list forms, stopWork and offWatch, drop
// the pieces that fail and go on with the rest.
std::optional<Command> Command::parse(std::string_view name) {
    // File names are bytes; a request is text.
    if (!validUTF8(name)) return std::nullopt;
    // Dots at the very start are skipped; the first dot after that splits verb and argument.
    while (!name.empty() && name.front() == '.') name.remove_prefix(1);
    // A name made of dots alone ends here.
    if (name.empty()) return std::nullopt;
    std::string_view verb = name, arg;
    if (auto dot = name.find('.'); dot != std::string_view::npos) {
        verb = name.substr(0, dot);
        // Later dots stay in the argument: "restart.a.b" has the argument "a.b".
        arg = name.substr(dot + 1);
    }

    // Also reached by an argument verb without its argument, which matches no plain verb and is
    // refused.
    if (arg.empty()) {
        for (const auto& v : plainVerbs)
            if (v.word == verb) return plain(v.kind);
        return std::nullopt;
    }

    std::optional<Kind> kind;
    bool alsoStop = false;
    if (verb == "offwatchstop") {
        kind = Kind::offWatch;
        alsoStop = true;
    } else {
        for (const auto& v : argumentVerbs)
            if (v.word == verb) kind = v.kind;
    }
    if (!kind) return std::nullopt;

    const std::string text(arg);
    switch (*kind) {
        case Kind::restart:
        case Kind::stop:
        case Kind::start: {
            // The three kinds have the same shape, so one maker fills the text and the kind is
            // then replaced.
            Command c = restart(text);
            c.kind = *kind;
            return c;
        }
        case Kind::archive:
        case Kind::restore:
        case Kind::keep:
        case Kind::unkeep: {
            // Session ids name files of the archive.
            if (!pathSafe(arg)) return std::nullopt;
            Command c = archive(text);
            c.kind = *kind;
            return c;
        }
        case Kind::calm:
        case Kind::uncalm:
        case Kind::stopSession:
        case Kind::stopLeftover:
        case Kind::stopAIServer:
        case Kind::forceStop: {
            auto p = processId(arg);
            if (!p) return std::nullopt;
            return withPid(*kind, *p);
        }
        case Kind::shutDown: {
            auto d = deviceKind(arg);
            if (!d) return std::nullopt;
            return shutDown(*d);
        }
        case Kind::showWindow: {
            auto pieces = split(arg, '-');
            // Because split() keeps empty pieces, "12--3" has three of them and is refused, as is
            // "12" alone.
            if (pieces.size() != 2) return std::nullopt;
            auto p = processId(pieces[0]);
            auto w = integer<std::uint64_t>(pieces[1]);
            if (!p || !w) return std::nullopt;
            return showWindow(*p, *w);
        }
        case Kind::installers: {
            auto a = installerAction(arg);
            if (!a) return std::nullopt;
            return installers(*a);
        }
        case Kind::stopWork: {
            // Pieces that are not acceptable process ids are skipped: "12-1-x-34" gives 12 and 34.
            // The request fails only when nothing is left.
            std::vector<std::int32_t> found;
            for (auto piece : split(arg, '-'))
                if (auto p = processId(piece)) found.push_back(*p);
            if (found.empty()) return std::nullopt;
            return stopWork(std::move(found));
        }
        case Kind::deleteSimulator:
            if (!isUUIDText(arg)) return std::nullopt;
            return deleteSimulator(text);
        case Kind::deleteDeviceSupport:
            if (!pathSafe(arg)) return std::nullopt;
            return deleteDeviceSupport(text);
        case Kind::deleteGrowth: {
            // Bytes can be counted here because the loop below lets through only ASCII digits and
            // letters.
            if (arg.size() > 16) return std::nullopt;
            for (char c : arg)
                if (!isHexDigit(c)) return std::nullopt;
            return deleteGrowth(text);
        }
        case Kind::clearCheckpoints: {
            if (characterCount(arg) > 64) return std::nullopt;
            bool ok = everyCharacter(arg, [](char32_t c) { return isLetterOrNumber(c) || c == U'-' || c == U'_'; });
            if (!ok) return std::nullopt;
            return clearCheckpoints(text);
        }
        case Kind::offWatch: {
            // Empty pieces and those with a slash are skipped: "a,,b/c,d" gives "a" and "d".
            std::vector<std::string> found;
            for (auto piece : split(arg, ','))
                if (!piece.empty() && piece.find('/') == std::string_view::npos) found.emplace_back(piece);
            if (found.empty()) return std::nullopt;
            return offWatch(std::move(found), alsoStop);
        }
        case Kind::pause: {
            // The upper bound equals AutoPause::longestMinutes, to which AutoPause::until()
            // clamps; a larger number let through here would be shortened there.
            auto n = inRange(arg, 1, 1440);
            if (!n) return std::nullopt;
            return pause(*n);
        }
        case Kind::keepRunning:
        case Kind::stopNow: {
            if (!validHeadsUpKey(arg)) return std::nullopt;
            Command c = keepRunning(text);
            c.kind = *kind;
            return c;
        }
        case Kind::keepFor: {
            auto dot = arg.find('.');
            if (dot == std::string_view::npos) return std::nullopt;
            // Zero days is accepted here, unlike in the other requests that carry a number.
            auto days = inRange(arg.substr(0, dot), 0, 3650);
            auto id = arg.substr(dot + 1);
            if (!days || !validKeepId(id)) return std::nullopt;
            return keepFor(*days, std::string(id));
        }
        case Kind::keepAllSoon: {
            auto n = inRange(arg, 1, 3650);
            if (!n) return std::nullopt;
            return keepAllSoon(*n);
        }
        case Kind::away: {
            auto n = inRange(arg, 1, 365);
            if (!n) return std::nullopt;
            return away(*n);
        }
        // Catches a kind that is in argumentVerbs but has no case above.
        default: return std::nullopt;
    }
}

// ---- the spool -------------------------------------------------------------------------------------

std::string Command::requesterText(std::string_view raw) {
    std::string text(raw);
    // Line feeds are replaced before trimming, so one at the end becomes a blank and is trimmed
    // away: "shop" followed by a line feed gives "shop".
    for (char& c : text)
        if (c == '\n') c = ' ';
    // Trimming comes before the cut, so blanks at the front do not use up the 160 characters.
    return prefixCharacters(trimBlanksAndTabs(text), requesterCharacters);
}

void Command::send(std::string_view requester) const {
    // A request that cannot be left is lost, as the spool says.
    (void)leave(requester);
}

Outcome Command::leave(std::string_view requester) const {
    Paths::ensure();
    // Written aside under a name that never parses as a request, then renamed in, so the helper
    // never takes a half-written file.
    return SpoolFolder(Paths::commands()).put(fileName(), requesterText(requester), sendingPrefix);
}

// Looks for the file name alone. The same request left by another sender therefore counts as this
// one, whatever its requester text or `starts`; withdraw() goes by the name in the same way.
bool Command::waiting() const { return SpoolFolder(Paths::commands()).holds(fileName()); }

bool Command::withdraw() const { return SpoolFolder(Paths::commands()).withdraw(fileName()); }

std::vector<Command::Taken> Command::take() { return take(Paths::commands()); }

std::vector<Command::Taken> Command::take(const std::string& folder) {
    std::vector<Taken> found;
    // The current time goes along with the prefix and the grace, which concern temp files still
    // being written.
    auto drained = SpoolFolder(folder).drain(requesterBytes, sendingPrefix, sendingGrace, Date::now().seconds);
    for (auto& entry : drained.entries) {
        std::optional<std::string> requester;
        if (entry.head) {
            // Applied again on reading, because the file may have been written by something other
            // than leave().
            std::string text = requesterText(*entry.head);
            // Text that is empty after trimming counts as no requester, the same as content that
            // could not be read.
            if (!text.empty()) requester = std::move(text);
        }
        // A name that does not parse adds nothing to the result; the others keep the order in
        // which they were drained.
        if (auto command = parse(entry.name)) found.push_back(Taken{std::move(*command), std::move(requester)});
    }
    return found;
}

Outcome Command::checkSpool(const std::string& folder) { return SpoolFolder(folder).check(); }

// ---- who is asking ---------------------------------------------------------------------------------

std::string Command::placeFor(const std::vector<std::string>& ancestorNames) {
    constexpr std::size_t mostAncestors = 8;
    std::size_t looked = 0;
    for (const std::string& raw : ancestorNames) {
        // The count goes up for each name looked at, so the ninth ends the search even when here()
        // is not the caller.
        if (looked++ >= mostAncestors) break;
        std::string name = lowercased(raw);
        auto has = [&](std::string_view part) { return name.find(part) != std::string::npos; };
        // The nearest ancestor that matches decides, since all tests run on one name before the
        // next: "zsh", "claude", "konsole" gives a Claude Code session, not a terminal.
        if (has("claude")) return "a Claude Code session";
        if (has("codex")) return "a Codex session";
        if (has("cursor")) return "Cursor";
        if (name == "terminal" || has("iterm") || has("warp") || has("ghostty")) return "a terminal";
        // Linux terminal emulators, by their kernel short names (15 bytes).
        if (has("terminal") || has("konsole") || has("xterm") || has("alacritty") || has("kitty") || has("wezterm") ||
            has("tilix") || name == "foot")
            return "a terminal";
    }
    // Also the answer for an empty list.
    return "a terminal or script";
}

std::string Command::hereText(std::string_view place, std::string_view workingFolder) {
    std::string text = "`tolvar` in " + std::string(place);
    // An unknown folder or the root adds nothing; "/home/me/shop" adds " in shop".
    std::string last = workingFolder.empty() ? std::string() : lastComponent(workingFolder);
    if (!last.empty() && last != "/") text += " in " + last;
    return text;
}

std::string Command::here() {
    std::vector<std::string> names;
    auto self = procfs::readStat(procfs::ownPid());
    // The walk starts at the parent, so this process's own name is not among those judged. When
    // its own entry cannot be read, the 0 keeps the loop from running.
    pid_t pid = self ? self->ppid : 0;
    // Stops before process 1, and at 0, which stands for no parent.
    for (int i = 0; i < 8 && pid > 1; ++i) {
        auto stat = procfs::readStat(pid);
        // An unreadable ancestor leaves an empty name, which matches none of placeFor()'s tests,
        // and ends the walk because its parent is unknown. The kernel's short name is raw bytes,
        // hence the decoding.
        names.push_back(stat ? decodeUTF8Lossy(stat->comm) : std::string());
        if (!stat) break;
        pid = stat->ppid;
    }
    return hereText(placeFor(names), currentFolder());
}

}  // namespace tolvar
