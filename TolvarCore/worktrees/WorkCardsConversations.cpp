// The conversations of a folder: Claude Code transcripts, Claude app sessions and the traces of
// other coding tools, merged with what the card already holds.
#include <algorithm>

#include "foundation/Files.hpp"
#include "foundation/Text.hpp"
#include "platform/Folders.hpp"
#include "platform/PathNames.hpp"
#include "sessions/Sessions.hpp"
#include "worktrees/WorkCards.hpp"

namespace tolvar {

namespace {

using Conversation = WorkCard::Conversation;
using Kind = Conversation::Kind;

// The added slash keeps siblings apart: "/work/app/src" is within "/work/app", but "/work/app2" is
// not.
bool within(const std::string& path, const std::string& folder) {
    return path == folder || startsWith(path, folder + "/");
}

}  // namespace

// Goes by code points, not bytes, so an accented letter stored as one code point gives one dash:
// "/work/my_app" becomes "-work-my-app".
std::string WorkCards::encode(std::string_view path) {
    std::string out;
    for (char32_t c : codePoints(path)) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        out += keep ? static_cast<char>(c) : '-';
    }
    return out;
}

// Gathers in three passes, Claude Code transcripts, app sessions, then other tools. Each pass adds
// what the sources show now, then carries over earlier conversations the sources no longer show,
// so a deleted transcript doesn't drop out of the card.
std::vector<Conversation> WorkCards::conversations(const std::string& path, const std::vector<Conversation>& previous,
                                                   const Sources& sources) {
    // Ids of the Claude Code conversations that app sessions run on, and those whose app session
    // is archived; they set the two flags on transcripts below.
    std::set<std::string> appRun;
    std::set<std::string> archivedAppRun;
    for (const auto& app : sources.apps)
        if (app.cliSessionId) {
            appRun.insert(*app.cliSessionId);
            if (app.archived) archivedAppRun.insert(*app.cliSessionId);
        }
    std::vector<Conversation> out;
    // Looks only at what has been gathered so far, so its answer depends on the order of the
    // passes. Without a kind, an id of any kind matches.
    auto holds = [&](const std::string& id, std::optional<Kind> kind) {
        return std::any_of(out.begin(), out.end(),
                           [&](const Conversation& c) { return c.id == id && (!kind || c.kind == *kind); });
    };
    auto previousOf = [&](const std::string& id, Kind kind) -> const Conversation* {
        for (const Conversation& c : previous)
            if (c.kind == kind && c.id == id) return &c;
        return nullptr;
    };

    const std::string folderName = encode(path);
    for (std::size_t i = 0; i < sources.projects.size(); ++i) {
        // The first projects folder is the default and gets no configuration folder; for another,
        // "/work/conf/projects" gives "/work/conf".
        const std::optional<std::string> configDir =
            i == 0 ? std::nullopt : std::optional<std::string>(parentFolder(sources.projects[i]));
        const std::string folder = joinPath(sources.projects[i], folderName);
        for (const auto& entry : folders::list(folder)) {
            // The suffix is six characters long, so a file named just ".jsonl" would give an empty
            // id and is passed over.
            if (entry.directory || !endsWith(entry.name, ".jsonl") || entry.name.size() <= 6) continue;
            const std::string id = entry.name.substr(0, entry.name.size() - 6);
            // When two configuration folders hold the same id, the earlier one in the list wins.
            if (holds(id, Kind::claudeCode)) continue;
            const std::string file = joinPath(folder, entry.name);
            const Date m = lastModified(file).value_or(distantPast);
            const double stamp = m.seconds;
            // An unchanged modification time means the transcript needn't be opened again for its
            // title. The flags and the configuration folder are still set anew, because they can
            // change without the transcript changing.
            if (const Conversation* earlier = previousOf(id, Kind::claudeCode); earlier && earlier->stamp == stamp) {
                Conversation kept = *earlier;
                kept.ownedByApp = appRun.count(id) > 0;
                kept.archived = archivedAppRun.count(id) > 0;
                kept.configDir = configDir;
                out.push_back(std::move(kept));
                continue;
            }
            Conversation c;
            c.id = id;
            c.kind = Kind::claudeCode;
            c.title = Sessions::peekTranscript(file).title.value_or("Claude Code session");
            c.lastActive = m;
            c.archived = archivedAppRun.count(id) > 0;
            c.ownedByApp = appRun.count(id) > 0;
            c.stamp = stamp;
            c.configDir = configDir;
            out.push_back(std::move(c));
        }
    }
    for (const Conversation& c : previous)
        if (c.kind == Kind::claudeCode && !holds(c.id, std::nullopt)) out.push_back(c);

    for (const auto& app : sources.apps) {
        // Sessions started in a subfolder count too, whereas transcripts come only from the folder
        // named after this exact path.
        if (!within(app.cwd, path)) continue;
        Conversation c;
        c.id = app.id;
        c.kind = Kind::claudeApp;
        c.title = app.title;
        c.lastActive = app.lastActive;
        c.archived = app.archived;
        c.summary = app.summary;
        c.lastUsed = app.lastUsed;
        // Left absent rather than set to false when there is no star.
        if (app.starred) c.starred = true;
        out.push_back(std::move(c));
    }
    // Without a list of ids found on disk, the app sessions at hand stand in for it. If those are
    // empty too, nothing is known and no session is marked as gone.
    std::optional<std::set<std::string>> knownApps = sources.present;
    if (!knownApps && !sources.apps.empty()) {
        knownApps.emplace();
        for (const auto& app : sources.apps) knownApps->insert(app.id);
    }
    for (const Conversation& c : previous) {
        if (c.kind != Kind::claudeApp || holds(c.id, std::nullopt)) continue;
        Conversation kept = c;
        // A session missing here may just have moved to another folder, so it is marked gone only
        // when its id is unknown everywhere; its star is then dropped.
        if (knownApps && !knownApps->count(c.id)) {
            kept.gone = true;
            kept.starred.reset();
        }
        out.push_back(std::move(kept));
    }

    // Another tool's conversation is told apart by id and tool together, so two tools using the
    // same id both stay.
    auto holdsAgent = [&](const std::string& id, const std::optional<std::string>& tool) {
        return std::any_of(out.begin(), out.end(), [&](const Conversation& c) {
            return c.kind == Kind::agent && c.id == id && c.tool == tool;
        });
    };
    for (const AgentTrace& t : sources.traces) {
        if (!within(t.folder, path)) continue;
        if (holdsAgent(t.id, t.tool)) continue;
        Conversation c;
        c.id = t.id;
        c.kind = Kind::agent;
        c.title = t.title;
        c.lastActive = t.lastActive;
        c.archived = t.archived;
        c.tool = t.tool;
        c.resume = t.resume;
        c.app = t.app;
        out.push_back(std::move(c));
    }
    for (const Conversation& c : previous)
        if (c.kind == Kind::agent && !holdsAgent(c.id, c.tool)) out.push_back(c);

    // Equal times keep the order of the passes, and a transcript whose time couldn't be read sorts
    // towards the end because it carries distantPast.
    std::stable_sort(out.begin(), out.end(),
                     [](const Conversation& a, const Conversation& b) { return a.lastActive > b.lastActive; });
    return out;
}

}  // namespace tolvar
