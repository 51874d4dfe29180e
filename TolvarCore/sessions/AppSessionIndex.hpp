#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/Date.hpp"

namespace tolvar {

// The Claude desktop app's own session files ("local_….json" below its session folder): the
// parser of one file, and an index that keeps the parsed entries of the whole folder between
// looks, parsing again only files whose modification time changed.
class AppSessionIndex {
public:
    struct PRLink {
        std::int64_t number = 0;
        std::optional<std::string> url;
        std::string branch;
        bool operator==(const PRLink&) const = default;
    };

    struct Entry {
        std::string id;
        std::optional<std::string> cliSessionId;  // the Claude Code session the app session runs
        std::string cwd;
        std::string title;
        Date lastActive;
        bool archived = false;
        std::optional<std::string> summary;  // the start of the last turn's report
        std::vector<PRLink> prs;
        bool starred = false;
        std::optional<Date> lastUsed;  // the later of the activity and the last look
        std::optional<std::string> parent;
        bool operator==(const Entry&) const = default;
    };

    struct Known {
        double stamp = 0;  // modification time, seconds since 1970
        std::optional<Entry> entry;
    };

    // One session file; none when it is not a JSON object with a text "sessionId". Every other
    // key falls back when it is missing or of another type.
    static std::optional<Entry> parse(const std::string& path);

    // Walks the folder and returns the entries of every session file that gave one, newest first.
    // Files are parsed (through the shared cache of parsed files) only when new or changed.
    std::vector<Entry> refresh(const std::string& folder);

    // For each parent session, the latest use of its children that are not archived.
    static std::map<std::string, Date> childActivity(const std::vector<Entry>& entries);

    std::int64_t reads() const { return reads_; }
    const std::optional<std::set<std::string>>& present() const { return present_; }
    const std::map<std::string, Known>& known() const { return known_; }

private:
    std::map<std::string, Known> known_;
    std::int64_t reads_ = 0;
    std::optional<std::set<std::string>> present_;
};

}  // namespace tolvar
