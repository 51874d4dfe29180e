/*
 * Supplies the shared pieces of a tidy job: the wording of its results, the view of the memory
 * cards that the plan reads, and the live tools for deleting and measuring. A job acts through
 * Tools and gathers its Messages, which tell() then delivers in order. Nothing here keeps state
 * between calls.
 */
#include "disk/DiskJobs.hpp"

#include "disk/FolderSize.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "relief/Notices.hpp"

namespace tolvar::DiskJobs {

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

std::string shortList(const std::vector<std::string>& names) { return joinedWithMore(names, 4); }

std::string leftWords(const std::vector<Left>& left) {
    std::string out;
    for (std::size_t i = 0; i < left.size(); ++i) out += (i ? "; " : "") + left[i].name + " (" + left[i].why + ")";
    return out;
}

// The lookup holds `cards` by reference, so it must not outlive them. A path without a card gives
// nullopt, not an empty card.
TidyPlan::Cards planCards(const WorkCards& cards) {
    return [&cards](const std::string& path) -> std::optional<TidyPlan::Card> {
        auto card = cards.card(path);
        if (!card) return std::nullopt;
        return TidyPlan::Card{
            card->head, card->allAppSessionsArchived(),
            [card](Date at, double hours, const KeepRules& rules) { return card->liveReason(at, hours, rules); }};
    };
}

// An alert or event whose callback is empty is dropped; the messages after it still go out.
void tell(const Messages& messages, const Say& alert, const Say& event, const std::string& noticeFile, Date now) {
    for (const auto& m : messages) {
        switch (m.kind) {
            case Message::Kind::alert:
                if (alert) alert(m.text);
                break;
            case Message::Kind::event:
                if (event) event(m.text);
                break;
            case Message::Kind::notice: (void)Notices::record(m.text, m.why, std::nullopt, now, noticeFile); break;
        }
    }
}

Tools Tools::live() {
    return Tools{
        [] { return Date::now(); },
        [] { return realFreeGB("/"); },
        [](std::optional<double> before) { return measuredRise(before, 2); },
        [](const std::string& path, std::optional<folders::Identity> judged, std::optional<FileTime> checkedAt) {
            // The home folder is read at each removal, not when the tools are made.
            return folders::removeItem(path, Paths::userHome(), judged, checkedAt);
        },
    };
}

}  // namespace tolvar::DiskJobs
