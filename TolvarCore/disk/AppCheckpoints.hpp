#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "disk/CheckpointFolder.hpp"
#include "drill/DrillRequest.hpp"
#include "foundation/Config.hpp"
#include "platform/ItemCheck.hpp"

// Folders where AI apps keep checkpoints of their edits, named by disk rules: finding and
// measuring them, deciding whether to clear one on its own, clearing its contents (for good)
// while its app is closed, and the advice about it. Here, above the drill, because clearing asks
// the drill's guards.
namespace tolvar::AppCheckpoints {

// What is read of a disk rule.
struct Rule {
    std::string id;
    std::string path;  // may begin with "~/"; may hold "*"
    std::optional<std::string> app;
    std::optional<bool> checkpoints;
    std::optional<std::string> cost;
    bool operator==(const Rule&) const = default;
};

struct Found {
    Rule rule;
    std::string path;
    double gb = 0;
    bool appRunning = false;
    // The folder as the look found it (reached without links), and when the look began: it is
    // cleared only while it still is that folder with nothing in it newer.
    std::optional<items::Identity> seen{};
    double lookedAt = 0;

    // The rule's app when it names one, else the folder's name.
    std::string app() const;
    CheckpointFolder folder() const;
    bool operator==(const Found&) const = default;
};

// The folder a rule path names and, for a place of the other system, its twins here
// ("~/Library/Application Support/X" also as "~/.config/X" and "~/.local/share/X").
std::vector<std::string> places(const std::string& rulePath, const std::string& home);

// The checkpoint folders of the rules (the user's own first) that exist, in rule order.
std::vector<Found> look(const std::vector<Rule>& local, const std::vector<Rule>& pack,
                        const std::vector<DrillRequest::App>& running, const std::string& home,
                        const std::function<double(const std::string&)>& measure);

bool clearNow(const Found& found, Config::TidyMode mode, double capGB, std::optional<double> realFreeGB, double lowGB);

// Deletes the folder's entries for good and keeps the folder; the measured size when anything
// went, absent (with the reason in `why`) when nothing did. Refused while the app runs, for a
// folder reached through a link anywhere in its path, one that changed since the look, one where
// another file system is mounted, one inside a version-controlled working copy (its real path
// looked at), and where the drill's guards forbid a deletion. Mount points met inside are kept
// with everything under them and listed in `kept`.
std::optional<double> clear(const Found& found, const std::function<std::vector<DrillRequest::App>()>& running,
                            const std::string& home, std::string* why = nullptr,
                            std::vector<std::string>* kept = nullptr);

std::string text(const Found& found, Config::TidyMode mode);

}  // namespace tolvar::AppCheckpoints
