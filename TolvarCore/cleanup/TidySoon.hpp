#pragma once
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <vector>

#include "foundation/Date.hpp"
#include "foundation/EnumText.hpp"
#include "platform/Outcome.hpp"

namespace tolvar {

// The day's notice before automatic tidying: an item (an old session to archive, a merged
// worktree to remove) is announced first and taken only once a full day has passed since, so
// the person can keep it in the meantime. Remembers when each item was announced.
struct TidySoon {
    // One item that automatic tidying will take soon.
    struct Item {
        enum class Kind { session, worktree };

        std::string id;  // the kind's text, ":" and the item's own identifier
        Kind kind = Kind::session;
        std::string title;
        std::string folder;
        Date due;  // when the item qualifies for tidying

        bool operator==(const Item&) const = default;
        // Everything after the first ":"; empty without one.
        std::string key() const;

        template <class S, class F>
        static void eachField(S& s, F&& f) {
            f("id", s.id);
            f("kind", s.kind);
            f("title", s.title);
            f("folder", s.folder);
            f("due", s.due);
        }
    };

    static constexpr double noticeSeconds = 86400;

    // For each announced item's id, when it was announced (seconds since 1970).
    std::map<std::string, double> warned;

    bool operator==(const TidySoon&) const = default;

    // Nothing announced when the file is missing or damaged: every item then waits a fresh day.
    static TidySoon load(const std::string& path);
    // Written atomically (0600); a failure leaves the old file.
    Outcome save(const std::string& path) const;

    struct Round {
        std::set<std::string> ready;     // due and announced at least a day ago
        std::vector<std::string> fresh;  // announced in this round, to be told now
    };
    // One round for one kind: forgets items of the kind that no longer qualify, announces the
    // new ones, and gives those that may be tidied now.
    Round round(Item::Kind kind, const std::vector<std::string>& due, const std::vector<std::string>& soon, Date now);
    // When the item may be tidied at the earliest: a day after its announcement (or after now).
    Date earliest(const std::string& id, Date now) const;
    void forget(const std::string& id);

    // The notice people read, for example "Tidying soon, tomorrow at the earliest: 1 Claude Code
    // session (archived, restorable). To keep any of them: …".
    static std::string text(const std::vector<Item>& items, Date now);
};
TOLVAR_ENUM_DECL(TidySoon::Item::Kind);

// The shared coders' form (due as an ISO 8601 date); every key required.
void to_json(nlohmann::json& j, const TidySoon::Item& item);
void from_json(const nlohmann::json& j, TidySoon::Item& item);

}  // namespace tolvar
