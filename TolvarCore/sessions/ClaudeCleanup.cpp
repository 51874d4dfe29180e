/*
 * Works out which sessions are near Claude's clean-up deadline and rewrites the settings that
 * decide it. otherPeriods fills its map through periodDays, and atRisk takes that map together
 * with a default period, reading no files itself. setPeriodEverywhere runs setPeriod folder by
 * folder. Nothing is remembered between calls, so periods read before a setPeriod stay as they
 * were until periodDays reads the file again.
 */
#include "sessions/ClaudeCleanup.hpp"

#include <sys/types.h>

#include <algorithm>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"
#include "platform/Folders.hpp"

namespace tolvar {

namespace {

constexpr double day = 86400;

// Zero, negative numbers and other types all count as not set, which lets the callers chain their
// fallbacks with value_or.
std::optional<double> positive(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    double v = it->get<double>();
    if (!(v > 0)) return std::nullopt;
    return v;
}

// The text with every "/" written as "\/", as Claude's own writer does; in JSON text a "/" can
// only stand inside a string.
std::string withEscapedSlashes(const std::string& text) {
    // For example "/home/u" becomes "\/home\/u", which a JSON reader turns back into the same
    // text.
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

std::string ClaudeCleanup::settingsURL() { return joinPath(Paths::userHome(), ".claude/settings.json"); }

ClaudeCleanup::Period ClaudeCleanup::periodDays(const std::string& settingsFile) {
    auto text = readFile(settingsFile);
    if (!text) return {};
    auto object = parseJSON(*text);
    if (!object || !object->is_object()) return {};
    Period p;
    p.code = positive(*object, "cleanupPeriodDays").value_or(30);
    // The app follows Claude Code's period when it has none of its own: a file with only
    // "cleanupPeriodDays" 90 gives 90 for both.
    p.app = positive(*object, "desktopSessionCleanupPeriodDays").value_or(p.code);
    return p;
}

std::map<std::string, ClaudeCleanup::Period> ClaudeCleanup::otherPeriods(const std::vector<AgentSession>& sessions) {
    std::map<std::string, Period> periods;
    for (const auto& s : sessions)
        if (s.configDir && !periods.count(*s.configDir))
            periods.emplace(*s.configDir, periodDays(joinPath(*s.configDir, "settings.json")));
    return periods;
}

std::vector<AgentSession> ClaudeCleanup::atRisk(const std::vector<AgentSession>& sessions, Period period,
                                                const std::map<std::string, Period>& others, Date now) {
    std::vector<AgentSession> risk;
    for (const auto& s : sessions) {
        if (s.archived) continue;
        bool app = s.tool == AgentSession::Tool::claudeApp;
        if (!app && s.tool != AgentSession::Tool::claudeCode) continue;
        Period p = period;
        // A folder that is not in the map leaves the default period in force.
        if (s.configDir)
            if (auto it = others.find(*s.configDir); it != others.end()) p = it->second;
        // In seconds, so the day counts below are multiplied by 86400. With an app period of 30
        // and 5 warning days, an app session is listed when it is between 25 and 31 days old.
        double age = now - s.lastActive;
        if (app) {
            // Older than the app's own period plus a day: taken to be gone already.
            if (age > (p.app - warnDays) * day && age < (p.app + 1) * day) risk.push_back(s);
        } else if (age > (p.code - warnDays) * day) {
            // There is no upper limit here: with a period of 30, sessions of 26 and of 40 days are
            // both listed.
            risk.push_back(s);
        }
    }
    std::stable_sort(risk.begin(), risk.end(),
                     [](const AgentSession& a, const AgentSession& b) { return a.lastActive < b.lastActive; });
    return risk;
}

bool ClaudeCleanup::setPeriod(int days, const std::string& settingsFile) {
    json object = json::object();
    // A missing file starts from an empty object and is created; one that exists but can't be read
    // ends in failure, so its other keys are not lost.
    if (fileExists(settingsFile)) {
        auto text = readFile(settingsFile);
        if (!text) return false;
        auto parsed = parseJSON(*text);
        if (!parsed || !parsed->is_object()) return false;  // not ours to repair
        object = std::move(*parsed);
    }
    object["cleanupPeriodDays"] = days;
    // When the app's key is absent it is not added, since periodDays then lets the app follow the
    // first key.
    if (object.contains("desktopSessionCleanupPeriodDays")) object["desktopSessionCleanupPeriodDays"] = days;
    auto text = dumpJSON(object, true);  // keys come out sorted
    if (!text) return false;
    (void)makeFolders(parentFolder(settingsFile));
    // Claude's file keeps the permissions it had; a new one is private.
    mode_t mode = folders::permissions(settingsFile).value_or(0600);
    return writeFileAtomically(settingsFile, withEscapedSlashes(*text), mode);
}

std::vector<std::string> ClaudeCleanup::setPeriodEverywhere(int days, const std::vector<std::string>& folders) {
    std::vector<std::string> failed;
    for (const auto& folder : folders) {
        std::string file = joinPath(folder, "settings.json");
        // One failure does not stop the others; an empty result means every file was written.
        if (!setPeriod(days, file)) failed.push_back(file);
    }
    return failed;
}

}  // namespace tolvar
