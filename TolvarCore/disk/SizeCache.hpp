#pragma once
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Date.hpp"
#include "platform/Outcome.hpp"
#include "worktrees/WorktreeFacts.hpp"

namespace tolvar {

// Saved folder sizes and worktree git facts, so that a folder whose own modification time has
// not changed is not walked again for a day. Touched only by the queue that owns the value.
struct SizeCache {
    struct Entry {
        double stamp = 0;  // the folder's modification time when measured (links followed)
        double gb = 0;
        Date at;  // when it was measured
        std::optional<double> privateGB;

        template <class S, class F>
        static void eachField(S& s, F&& f) {
            f("stamp", s.stamp);
            f("gb", s.gb);
            f("at", s.at);
            f("privateGB", s.privateGB);
        }
        bool operator==(const Entry&) const = default;
    };
    using Tree = WorktreeFacts;

    static constexpr double defaultMaxAge = 86400;
    // The stamp of a folder whose modification time cannot be read: 0001-01-01, which no real
    // modification time takes.
    static constexpr double distantPast = -62135596800.0;

    std::map<std::string, Entry> entries;  // key: the path, + NUL + "rest" when names were left out
    std::map<std::string, Tree> trees;     // key: the worktree's path
    double maxAge = defaultMaxAge;
    int walks = 0;  // walks made since created or loaded; never saved

    static std::string file();  // "disk-sizes.json" in the helper's home
    // An empty cache when the file is missing or does not read; a file that reads but does not
    // decode is moved aside (moveAside). One that cannot be read at all is never written over:
    // save() then fails.
    static SizeCache load(const std::string& path);
    Outcome save(const std::string& path) const;

    // (gb, privateGB): the saved sizes while the folder's stamp is unchanged, the entry is younger
    // than maxAge and has a private size; otherwise the folder is walked and the entry replaced.
    std::pair<double, double> sizes(const std::string& path, const std::vector<std::string>& ignoring, Date now);
    double size(const std::string& path, const std::vector<std::string>& ignoring, Date now);
    // Walks side by side, on the shared pool, the whole folders whose saved sizes sizes() would
    // not reuse, and saves them as sizes() would (each a walk); sizes() then answers from them.
    void measureAhead(const std::vector<std::string>& paths, Date now);

    // Drops the entries and trees whose folder no longer exists.
    void prune();

    static std::string keyFor(const std::string& path, bool leavesOut);
    static double stampOf(const std::string& path);
};

void to_json(nlohmann::json& j, const SizeCache::Entry& e);
void from_json(const nlohmann::json& j, SizeCache::Entry& e);

}  // namespace tolvar
