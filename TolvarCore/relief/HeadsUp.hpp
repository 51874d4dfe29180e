#pragma once
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Date.hpp"

namespace tolvar {

// Announcements of automatic stops. Before the helper stops something on its own it announces
// it and waits, so the user can keep the target or have it done at once. Pure state: the caller
// passes `now`, acts on what a step returns and keeps one value for its whole life.
//
// Keys are a kind word, a colon and an identifier: "device:" + a device kind's text,
// "ai:" + a pid, "leftover:" + a pid. Keys from outside must pass validKey.
struct HeadsUp {
    // One announced action.
    struct Pending {
        std::string id;    // the key
        std::string what;  // what will be stopped, as the user reads it
        std::string why;   // why it will be stopped
        std::string verb;  // "Shut down" for devices, anything else (the helper passes "Stop") otherwise
        Date warned;       // when it was announced
        Date due;          // when it may go ahead

        template <class S, class F>
        static void eachField(S& s, F&& f) {
            f("id", s.id);
            f("what", s.what);
            f("why", s.why);
            f("verb", s.verb);
            f("warned", s.warned);
            f("due", s.due);
        }

        bool operator==(const Pending&) const = default;
    };

    // What one step says to do.
    struct Step {
        enum class Kind { warn, wait, act, kept };
        Kind kind = Kind::wait;
        std::optional<Pending> entry;  // set for warn only: the new announcement

        static Step warn(Pending p) { return Step{Kind::warn, std::move(p)}; }
        static Step wait() { return Step{Kind::wait, std::nullopt}; }
        static Step act() { return Step{Kind::act, std::nullopt}; }
        static Step kept() { return Step{Kind::kept, std::nullopt}; }
        bool operator==(const Step&) const = default;
    };

    // A keep lasts this many hours.
    static constexpr int keepHours = 3;

    std::map<std::string, Pending> pending;  // announced, not yet done
    std::map<std::string, Date> kept;        // kept targets and when each keep ends

    // The JSON form carries both maps; a decoded value has no announcement order, so ties in
    // `list` come out in key order.
    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("pending", s.pending);
        f("kept", s.kept);
    }

    // Equal when both maps are equal (the order of announcement is not part of the value).
    bool operator==(const HeadsUp& other) const { return pending == other.pending && kept == other.kept; }

    // 1 to 64 characters, each a letter or number of any script, ":", "-" or "_".
    static bool validKey(std::string_view key);

    // One step for a target that qualifies now; minutes is the warning time (0, negative or NaN:
    // act at once without an announcement).
    Step step(const std::string& key, const std::string& what, const std::string& why, const std::string& verb,
              double minutes, Date now);
    // The action happened for another reason: forget its announcement.
    void done(const std::string& key);
    // Removes and returns the announcements under the prefix whose keys were not stepped this pass
    // (in the order they were announced).
    std::vector<Pending> lapse(std::string_view prefix, const std::set<std::string>& due);
    // The user keeps the target for keepHours; gives the announcement that was pending, if any.
    std::optional<Pending> keep(const std::string& key, Date now);
    // The user wants it done now: the announcement falls due at `at`; the next step acts.
    std::optional<Pending> now(const std::string& key, Date at);
    // Pending announcements, earliest due first (ties in the order they were announced).
    std::vector<Pending> list() const;

    // "Stopping <what> in 3 minutes: <why>. Keep it running if you're still using it."
    static std::string text(const Pending& entry, Date now);
    // "Kept <what> running, as you asked: Tolvar won't stop it on its own for 3 hours."
    static std::string keptText(const Pending& entry);

private:
    // Announcement order, so ties come out first announced first rather than in key order.
    std::map<std::string, std::uint64_t> order_;
    std::uint64_t nextOrder_ = 0;
    std::uint64_t orderOf(const std::string& key) const;
};

void to_json(nlohmann::json& j, const HeadsUp::Pending& p);
void from_json(const nlohmann::json& j, HeadsUp::Pending& p);
void to_json(nlohmann::json& j, const HeadsUp& h);
void from_json(const nlohmann::json& j, HeadsUp& h);

}  // namespace tolvar
