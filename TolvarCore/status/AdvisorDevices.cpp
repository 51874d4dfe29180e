// The advisor's cards on iPhone support folders, simulators and what the growth drill found.
#include <ctime>

#include "foundation/SharedHelpers.hpp"
#include "foundation/Text.hpp"
#include "status/Advisor.hpp"

namespace tolvar::Advisor {

namespace {

// Two days of 86,400 seconds. growthAdvice compares with >, so a drill exactly this old still
// counts.
constexpr double drillFreshSeconds = 172'800;
// Limits how many entries of the unused list are looked at, not how many cards come out: if two of
// the first eight are under 0.5 GB, at most six cards result.
constexpr size_t simulatorCards = 8;

// An abbreviated weekday with the hour and minute, in the local time zone.
std::string weekdayAndTime(Date date) {
    // Without a calendar breakdown of the date there is no weekday to print, so the text falls
    // back to the ISO date.
    auto tm = localCalendar(date);
    if (!tm) return isoDate(date);
    char text[32];
    // strftime returns 0 when the result doesn't fit, and the buffer's contents are then
    // undefined, so it mustn't be read in that case.
    return std::strftime(text, sizeof text, "%a %H:%M", &*tm) ? std::string(text) : isoDate(date);
}

}  // namespace

// The id prefixes matter to callers: diskAdvice recognises support-folder cards by "devsup-" and
// then drops its own general card on the same files.
std::vector<Suggestion> deviceAdvice(const std::optional<std::vector<SimulatorDevice>>& simulators,
                                     const std::vector<DeviceSupportFolder>& deviceSupport, Date now) {
    std::vector<Suggestion> cards;
    for (const DeviceSupportFolder& f : deviceSupport) {
        if (!f.older || f.gb < 0.5) continue;
        std::optional<std::string> newest;
        // Finds the highest version among folders of the same model. The scan includes f itself,
        // so newest is always set when it's dereferenced below. With 16.4, 17.5 and 17.2 for one
        // model, it ends at 17.5.
        for (const DeviceSupportFolder& other : deviceSupport) {
            if (other.model != f.model) continue;
            if (!newest || isOlderVersion(*newest, other.version)) newest = other.version;
        }
        std::string title = "iPhone support files for iOS " + f.version;
        if (!f.model.empty()) title += " (" + f.model + ")";
        std::string detail = "Xcode copied these from an iPhone running iOS " + f.version;
        if (!f.model.empty()) detail += "; that model has since had iOS " + *newest;
        detail += ", so they're no longer used.";
        if (f.lastUsed) detail += " Last changed " + daysAgo(*f.lastUsed, now) + ".";
        cards.push_back(
            Suggestion{"devsup-" + f.name, std::move(title), std::move(detail), format("About %.1f GB", f.gb),
                       "Xcode copies them again (a few minutes) if an iPhone on iOS " + f.version + " is connected.",
                       Suggestion::Action::deleteDeviceSupport(f.name), Suggestion::Safety::safe});
    }
    // A missing list is treated like an empty one: no simulator cards, and no error.
    const auto unused = Simulators::unused(simulators.value_or(std::vector<SimulatorDevice>{}));
    for (size_t i = 0; i < unused.size() && i < simulatorCards; ++i) {
        const SimulatorDevice& d = unused[i];
        if (d.gb < 0.5) continue;
        std::string detail = "Not running";
        if (d.lastUsed) detail += "; last used " + daysAgo(*d.lastUsed, now);
        detail +=
            ". It keeps the apps installed in it and their data; Xcode → Devices and Simulators makes a new one in a "
            "minute.";
        cards.push_back(Suggestion{"sim-" + d.udid, "Simulator " + d.name + " (" + d.runtime + ")", std::move(detail),
                                   format("About %.1f GB", d.gb),
                                   "Its apps and their data are gone. An AI session that tests on a simulator by this "
                                   "name would need one made again. Never offered while it runs or a tool is driving "
                                   "simulators.",
                                   Suggestion::Action::deleteSimulator(d.udid), Suggestion::Safety::careful});
    }
    return cards;
}

std::vector<Suggestion> growthAdvice(const std::optional<DrillResult>& drill, bool madeDeviceSupportCard, Date now) {
    std::vector<Suggestion> cards;
    if (!drill || now - drill->at > drillFreshSeconds) return cards;
    using Level = GrowthVerdict::Level;
    using Kind = GrowthLeaf::Kind;
    for (const GrowthLeaf& leaf : drill->leaves) {
        const Level level = leaf.verdict.level;
        // Leaves at any other verdict level get no card; these two levels also decide the card's
        // safety further down.
        if (level != Level::disposable && level != Level::suggest) continue;
        if (leaf.kind == Kind::protected_ || leaf.freesGB() < 0.5) continue;
        // deviceAdvice has already offered these folders one by one, so a second card would count
        // the same space twice.
        if (madeDeviceSupportCard && leaf.kind == Kind::olderVersions && endsWith(leaf.path, "/iOS DeviceSupport"))
            continue;
        std::string title = leaf.app ? *leaf.app + ": " + leaf.name : leaf.name;
        std::string detail = "Found by watching what grew: " + leaf.verdict.why + ".";
        if (leaf.kind == Kind::grew)
            detail += format(" %@ of it was written since %@.", gbWords(leaf.newGB), weekdayAndTime(drill->since));
        // A running app changes just the wording here; whether the card deletes or reveals is left
        // to canDelete() below.
        if (leaf.appRunning)
            detail += " Quit " + leaf.app.value_or("its app") + " first; Tolvar won't delete it while it runs.";
        // A leaf that can't be deleted still gets a card, but its action shows the path instead of
        // removing it.
        cards.push_back(Suggestion{
            "growth-" + leaf.id, std::move(title), std::move(detail), format("About %.1f GB", leaf.freesGB()),
            leaf.verdict.cost.value_or("It's made again if it's needed."),
            leaf.canDelete() ? Suggestion::Action::deleteGrowth(leaf.id) : Suggestion::Action::reveal(leaf.path),
            level == Level::disposable ? Suggestion::Safety::safe : Suggestion::Safety::careful});
    }
    return cards;
}

}  // namespace tolvar::Advisor
