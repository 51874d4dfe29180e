/*
 * Turns a snapshot of freeing choices and a list of running apps into a few stop and force-quit
 * offers, with a title and a detail text for each question. stops picks what is offered, and
 * offeredDevStart runs it again on the snapshot to tell whether a pid was among those offers.
 * forceQuitOffers keeps the apps that canForceQuit allows. Nothing here stops or quits a program
 * itself.
 */
#include "relief/StrugglingMenu.hpp"

#include <algorithm>

#include "foundation/DesktopNames.hpp"
#include "foundation/Text.hpp"

namespace tolvar::StrugglingMenu {

namespace {
// Desktop-file ids of the Claude apps, the file managers and the desktop shells, and Tolvar's own.
constexpr const char* neverPrefixes[] = {
    "com.anthropic", "claude",  "org.gnome.nautilus", "nautilus",    "org.kde.dolphin", "thunar",
    "nemo",          "pcmanfm", "org.gnome.shell",    "plasmashell", "tolvar"};
constexpr const char* neverNames[] = {"Claude", "Finder", "Tolvar", "Tolvar Helper", "the file manager"};
}  // namespace

std::vector<FreeChoice> stops(const std::optional<FreeChoices>& choices, Date now) {
    if (!choices || now - choices->at >= 300) return {};
    std::vector<FreeChoice> ai, dev;
    for (const auto& c : choices->choices) {
        // A choice without pids has nothing to stop and must not use up one of the limited places.
        if (c.pids.empty()) continue;
        if (c.kind == FreeChoice::Kind::aiServer && ai.size() < 2) ai.push_back(c);
        if (c.kind == FreeChoice::Kind::dev && dev.size() < 3) dev.push_back(c);
    }
    ai.insert(ai.end(), dev.begin(), dev.end());
    return ai;
}

std::optional<std::uint64_t> offeredDevStart(const std::optional<FreeChoices>& choices, std::int32_t pid, Date now) {
    // stops accepts a snapshot dated after now, because its age is negative; here such a snapshot
    // yields nothing.
    if (!choices || now < choices->at) return std::nullopt;
    for (const auto& choice : stops(choices, now)) {
        // starts runs parallel to pids. When the sizes differ, a start can't be matched to its
        // pid, so the choice is passed over.
        if (choice.kind != FreeChoice::Kind::dev || choice.starts.size() != choice.pids.size()) continue;
        for (size_t i = 0; i < choice.pids.size(); ++i)
            if (choice.pids[i] == pid) return choice.starts[i];
    }
    return std::nullopt;
}

std::pair<std::string, std::string> stopQuestion(const FreeChoice& choice) {
    std::string title = choice.kind == FreeChoice::Kind::aiServer ? "Stop " + choice.title + "?"
                                                                  : "Stop the dev servers in " + choice.title + "?";
    return {title, format("%@\n\nFrees about %.1f GB. %@", choice.detail, choice.gb, choice.risk)};
}

bool canForceQuit(const RunningApp& app, const std::vector<std::string>& never) {
    // The desktop's own programs go whatever the never list says: quitting one takes the screen,
    // the panel or the sound away.
    if (isDesktopProcess(app.program) || isDesktopProcess(app.name)) return false;
    // The prefixes are written in lower case, so the bundle is lowered first: "org.gnome.Nautilus"
    // then matches "org.gnome.nautilus".
    std::string bundle = lowercased(app.bundle);
    for (const char* prefix : neverPrefixes)
        if (startsWith(bundle, prefix)) return false;
    // Names must match in full, unlike the bundle prefixes: the entry "Finder" doesn't cover an
    // app called "Finder Tools".
    for (const char* name : neverNames)
        if (equalsIgnoringCase(app.name, name)) return false;
    for (const auto& name : never)
        if (equalsIgnoringCase(app.name, name)) return false;
    return true;
}

std::vector<ForceQuitOffer> forceQuitOffers(const std::vector<RunningApp>& apps, const std::set<std::int32_t>& hung,
                                            const std::vector<std::string>& never) {
    std::vector<ForceQuitOffer> offers;
    for (const auto& app : apps)
        if (canForceQuit(app, never)) offers.push_back({app, hung.contains(app.pid)});
    // Within the hung and the responding apps the order is by name, ignoring case; the stable sort
    // keeps apps with equal names in input order.
    std::stable_sort(offers.begin(), offers.end(), [](const ForceQuitOffer& a, const ForceQuitOffer& b) {
        if (a.notResponding != b.notResponding) return a.notResponding;
        return foldCase(a.app.name) < foldCase(b.app.name);
    });
    return offers;
}

std::pair<std::string, std::string> forceQuitQuestion(const ForceQuitOffer& offer) {
    const std::string& n = offer.app.name;
    std::string detail = offer.notResponding ? n + " isn't responding. " : "";
    detail += "Force quitting closes " + n +
              " straight away, without asking to save: anything unsaved in it is lost. " +
              "If it still answers, quitting it the normal way (Ctrl+Q in " + n + ") is safer.";
    return {"Force quit " + n + "?", detail};
}

}  // namespace tolvar::StrugglingMenu
