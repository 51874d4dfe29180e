#pragma once
#include <cstddef>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Date.hpp"
#include "platform/Outcome.hpp"

namespace tolvar {

// Which folders changed and when, cut to a few levels below the watched roots, so that a drill
// measures only where something happened.
struct ChangeTable {
    struct Entry {
        std::string path;      // the changed folder, cut to `depth` components below its root
        bool shallow = false;  // fewer than `depth` components below its root: measure only its own files
        Date at;               // when the change was last noted

        template <class S, class F>
        static void eachField(S& s, F&& f) {
            f("path", s.path);
            f("shallow", s.shallow);
            f("at", s.at);
        }
        bool operator==(const Entry&) const = default;
    };

    static constexpr std::size_t limit = 2000;
    static constexpr std::size_t keptAfterPrune = 1800;
    static constexpr std::size_t depth = 4;

    std::map<std::string, Entry> entries;  // key: the path, then "|" when shallow

    // The entry a changed path makes, or none (ignored, or outside every root).
    static std::optional<Entry> cut(std::string path, const std::vector<std::string>& roots,
                                    const std::vector<std::string>& ignoring);
    void note(const std::string& path, const std::vector<std::string>& roots, const std::vector<std::string>& ignoring,
              Date at);
    // Keeps the newest entries.
    void prune();
    // Entries changed at or after `since`, newest first (equal times by key).
    std::vector<Entry> changed(Date since) const;

    static std::string file();  // "disk-changes.json" in the helper's home
    // An empty table when the file is missing or does not read; one that reads but does not
    // decode is moved aside (moveAside). One that cannot be read at all is never written over:
    // save() then fails.
    static ChangeTable load(const std::string& path);
    Outcome save(const std::string& path) const;

    bool operator==(const ChangeTable&) const = default;
};

void to_json(nlohmann::json& j, const ChangeTable::Entry& e);
void from_json(const nlohmann::json& j, ChangeTable::Entry& e);

// The roots watched and searched by drills: the resolved home folder, then the parent of the
// resolved per-user temporary folder when that folder is named "T".
std::vector<std::string> watchedRoots();
std::vector<std::string> watchedRoots(const std::string& userHome, const std::string& temporaryFolder);

}  // namespace tolvar
