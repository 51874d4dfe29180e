#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Date.hpp"
#include "platform/Outcome.hpp"

namespace tolvar {

// The notice file: a Markdown table of what was stopped or changed on purpose, for people and
// coding agents, rebuilt on every notice from its JSON sidecar (the same path + ".json").
struct Notices {
    struct Entry {
        Date at;
        std::string what;
        std::string why;
        std::optional<std::string> startedBy;

        template <class S, class F>
        static void eachField(S& s, F&& f) {
            f("at", s.at);
            f("what", s.what);
            f("why", s.why);
            f("startedBy", s.startedBy);
        }

        bool operator==(const Entry&) const = default;
    };

    static constexpr size_t keep = 40;  // both files hold the newest 40, newest first
    // 40 entries of a few lines each; a sidecar beyond this is not ours and is not read.
    static constexpr size_t sidecarLimit = 4u << 20;

    // Adds one notice in front and rewrites both files (0600, atomically). A missing sidecar counts
    // as empty; one that cannot be read or decoded is first moved aside (its name + ".unreadable"),
    // and when that fails nothing is written. Line breaks and control characters in the texts
    // become spaces. The reason when a file could not be written.
    static Outcome record(std::string_view what, std::string_view why, const std::optional<std::string>& startedBy,
                          Date at, const std::string& file);

    // The entries of the sidecar, newest first; empty on any failure.
    static std::vector<Entry> load(const std::string& file);

    static std::string sidecarPath(const std::string& file);

    // The whole Markdown text for these entries (dates in the current local time zone).
    static std::string markdown(const std::vector<Entry>& entries);

    // The text on one line: invalid UTF-8 replaced, line breaks and control characters as spaces.
    static std::string oneLine(std::string_view text);

    // The sidecar's bytes: the entries with their keys in the record's own order, as the sidecar
    // has always been written. None when an entry cannot be written (a date out of range).
    static std::optional<std::string> sidecar(const std::vector<Entry>& entries);
};

void to_json(nlohmann::json& j, const Notices::Entry& entry);
void from_json(const nlohmann::json& j, Notices::Entry& entry);

}  // namespace tolvar
