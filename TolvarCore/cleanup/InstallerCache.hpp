#pragma once
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "cleanup/Installer.hpp"
#include "foundation/Date.hpp"
#include "platform/Outcome.hpp"

namespace tolvar {

// What was found inside installer files, so that an unchanged file is not opened again.
struct InstallerCache {
    struct Entry {
        std::int64_t bytes = 0;  // the file's length when looked at
        Date modified;           // its modification time then, in whole seconds (as the file keeps it)
        std::vector<InstallerApp> apps;

        bool operator==(const Entry&) const = default;
        template <class S, class F>
        static void eachField(S& s, F&& f) {
            f("bytes", s.bytes);
            f("modified", s.modified);
            f("apps", s.apps);
        }
    };

    std::map<std::string, Entry> entries;  // by the file's path

    bool operator==(const InstallerCache&) const = default;

    // The entry for the path when the file still has that length and modification time.
    const Entry* reusable(const std::string& path, std::int64_t bytes, Date modified) const;
    // The modification time as an entry keeps it: dates are written in whole seconds, so a time is
    // compared at that precision, or no entry would be reused after the file is read back.
    static Date stored(Date modified);

    // "installers-cache.json" in the helper's home folder.
    static std::string file();
    // Empty when the file is missing, unreadable or does not decode strictly.
    static InstallerCache load(const std::string& path);
    // Written atomically (0600); a file that stands there and does not read is moved aside first.
    Outcome save(const std::string& path) const;
};
void to_json(nlohmann::json& j, const InstallerCache::Entry& entry);
void from_json(const nlohmann::json& j, InstallerCache::Entry& entry);
void to_json(nlohmann::json& j, const InstallerCache& cache);
void from_json(const nlohmann::json& j, InstallerCache& cache);

}  // namespace tolvar
