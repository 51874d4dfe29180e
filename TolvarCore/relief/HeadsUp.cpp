/*
 * Decides, one target and one pass at a time, whether an automatic stop is announced, awaited,
 * carried out or held back. The caller runs step for each qualifying target and then lapse, which
 * clears announcements whose targets no longer qualify. keep and now carry the user's answer into
 * the same maps, where the next step finds it. order_ runs beside pending to break ties, so code
 * that removes a pending entry also removes its order.
 */
#include "relief/HeadsUp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/HeadsUpKey.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Rounding.hpp"
#include "foundation/Text.hpp"

namespace tolvar {

bool HeadsUp::validKey(std::string_view key) { return validHeadsUpKey(key); }

std::uint64_t HeadsUp::orderOf(const std::string& key) const {
    auto it = order_.find(key);
    // A decoded announcement has no order, so it sorts after those that have one; between two such
    // entries the stable sorts keep the map's key order.
    return it == order_.end() ? std::numeric_limits<std::uint64_t>::max() : it->second;
}

HeadsUp::Step HeadsUp::step(const std::string& key, const std::string& what, const std::string& why,
                            const std::string& verb, double minutes, Date now) {
    if (auto k = kept.find(key); k != kept.end()) {
        // A keep that ends exactly at now has already run out, and the target goes through the
        // usual steps again.
        if (k->second > now) return Step::kept();
        kept.erase(k);
    }
    if (minutes > 0) {  // false for NaN too
        if (auto p = pending.find(key); p != pending.end()) {
            // While an announcement is pending, its first texts and due date stand, and the
            // arguments of later steps don't change them. Acting removes it, so a target that
            // still qualifies afterwards gets a new warning.
            if (now >= p->second.due) {
                pending.erase(p);
                order_.erase(key);
                return Step::act();
            }
            return Step::wait();
        }
        Pending entry{key, what, why, verb, now, now + minutes * 60};
        pending[key] = entry;
        order_[key] = nextOrder_++;
        return Step::warn(std::move(entry));
    }
    // If the warning time drops to 0 while an announcement is pending, the action goes ahead and
    // the announcement must not linger.
    done(key);
    return Step::act();
}

void HeadsUp::done(const std::string& key) {
    pending.erase(key);
    order_.erase(key);
}

std::vector<HeadsUp::Pending> HeadsUp::lapse(std::string_view prefix, const std::set<std::string>& due) {
    std::vector<Pending> gone;
    for (auto it = pending.begin(); it != pending.end();) {
        if (startsWith(it->first, prefix) && !due.contains(it->first)) {
            gone.push_back(std::move(it->second));
            it = pending.erase(it);
        } else {
            ++it;
        }
    }
    std::stable_sort(gone.begin(), gone.end(),
                     [&](const Pending& a, const Pending& b) { return orderOf(a.id) < orderOf(b.id); });
    // The comparator above looks up order_, so these entries can go only after the sort.
    for (const auto& p : gone) order_.erase(p.id);
    return gone;
}

std::optional<HeadsUp::Pending> HeadsUp::keep(const std::string& key, Date now) {
    // Keeping a target again restarts the full time from now, and a keep is stored even when
    // nothing was announced.
    kept[key] = now + keepHours * 3600.0;
    auto it = pending.find(key);
    if (it == pending.end()) return std::nullopt;
    Pending entry = std::move(it->second);
    pending.erase(it);
    order_.erase(key);
    return entry;
}

std::optional<HeadsUp::Pending> HeadsUp::now(const std::string& key, Date at) {
    auto it = pending.find(key);
    if (it == pending.end()) return std::nullopt;
    // The entry stays pending: step does the removal when it sees the due date reached.
    it->second.due = at;
    return it->second;
}

std::vector<HeadsUp::Pending> HeadsUp::list() const {
    std::vector<Pending> all;
    all.reserve(pending.size());
    for (const auto& [key, entry] : pending) all.push_back(entry);
    std::stable_sort(all.begin(), all.end(), [&](const Pending& a, const Pending& b) {
        if (a.due != b.due) return a.due < b.due;
        return orderOf(a.id) < orderOf(b.id);
    });
    return all;
}

std::string HeadsUp::text(const Pending& entry, Date now) {
    double n = roundAway((entry.due - now) / 60.0);  // halves away from zero
    // A due date beyond any sensible range still reads as a number of minutes.
    constexpr double most = 1e12;
    // 150 s left is 2.5 and reads as 3 minutes; 80 s rounds to 1. An overdue or NaN time also
    // reads as 1 minute.
    if (std::isnan(n) || n < 2) n = 1;
    if (n > most) n = most;
    bool shutDown = entry.verb == "Shut down";
    std::string count = format("%.0f minute", n) + (n >= 2 ? "s" : "");
    return std::string(shutDown ? "Shutting down" : "Stopping") + " " + entry.what + " in " + count + ": " + entry.why +
           ". " + "Keep it running if you're still using it.";
}

std::string HeadsUp::keptText(const Pending& entry) {
    bool shutDown = entry.verb == "Shut down";
    return "Kept " + entry.what + " running, as you asked: Tolvar won't " + (shutDown ? "shut it down" : "stop it") +
           " on its own for " + std::to_string(keepHours) + " hours.";
}

void to_json(json& j, const HeadsUp::Pending& p) { writeFields(j, p); }
void from_json(const json& j, HeadsUp::Pending& p) { readFields(j, p); }
void to_json(json& j, const HeadsUp& h) { writeFields(j, h); }
void from_json(const json& j, HeadsUp& h) { readFields(j, h); }

}  // namespace tolvar
