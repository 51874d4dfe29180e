/*
 * Builds the sentences shown for an idle item and carries the item to and from JSON. The kind
 * picks the wording in both texts, while the number of pids tells a single session from a group.
 * The kind's texts are the words that stand for it outside the program.
 */
#include "relief/StaleItem.hpp"

#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"

namespace tolvar {

TOLVAR_ENUM_TEXTS(StaleItem::Kind, {StaleItem::Kind::session, "session"}, {StaleItem::Kind::app, "app"},
                  {StaleItem::Kind::window, "window"})

namespace {

// From an hour and a half on, idle times read in hours.
constexpr double hoursFromSeconds = 5400;
// Less swapped than this is not worth mentioning.
constexpr double swapWorthSayingGB = 0.1;

}  // namespace

StaleItem::StaleItem(std::string id_, Kind kind_, std::string title_, double gb_, double swappedGB_,
                     double idleSeconds_, std::int32_t pid_, std::optional<std::uint64_t> window_,
                     std::vector<std::int32_t> pids_)
    : id(std::move(id_)),
      kind(kind_),
      title(std::move(title_)),
      gb(gb_),
      swappedGB(swappedGB_),
      idleSeconds(idleSeconds_),
      pid(pid_),
      window(window_),
      pids(std::move(pids_)) {}

std::string StaleItem::detail() const {
    // Minutes last until 5399 seconds, which reads "90 minutes"; 5400 is 1.5 hours and reads "2
    // hours", so "1 hours" cannot appear.
    std::string idle = idleSeconds >= hoursFromSeconds ? format("%.0f hours", idleSeconds / 3600)
                                                       : format("%.0f minutes", idleSeconds / 60);
    // A window carries no memory figures of its own, so it returns before the sizes are added.
    if (kind == Kind::window) return "Not looked at for " + idle + ".";

    // Two or more pids mean a grouped item, whose idle time is the shortest in the group, hence
    // "at least". A lone session lists one pid and an app none.
    const bool several = pids.size() >= 2;
    std::string text = kind == Kind::app ? "Not used for " : several ? "Each idle for at least " : "Idle for ";
    text += idle;
    text += format(several ? " · hold %.1f GB together" : " · holds %.1f GB", gb);
    if (swappedGB >= swapWorthSayingGB) text += format(", %.1f GB of it compressed or in swap", swappedGB);
    return text + ".";
}

std::string_view StaleItem::risk() const {
    switch (kind) {
        case Kind::session:
            return "Each conversation is saved and can be picked up again. Anything a session started stops too.";
        case Kind::app: return "The app asks to save anything unsaved before it quits.";
        case Kind::window: return "Closing a window is up to you; Tolvar only brings it to the front.";
    }
    // Reached only with a value outside the enum. The switch has no default, so a compiler can
    // point out a new kind that lacks its sentence.
    return {};
}

void to_json(json& j, const StaleItem& item) { writeFields(j, item); }
void from_json(const json& j, StaleItem& item) { readFields(j, item); }

}  // namespace tolvar
