// The advisor's cards about installers in Downloads of programs that are already installed.
#include "cleanup/Installers.hpp"
#include "foundation/Text.hpp"
#include "platform/PathNames.hpp"
#include "status/Advisor.hpp"

namespace tolvar::Advisor {

namespace {

// Has internal linkage through the unnamed namespace, so it doesn't clash with the function of the
// same name in the disk cards.
std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

// Adds whole bytes in 64 bits and leaves the rounding to sizeText, so small installers aren't lost
// one by one.
std::int64_t totalBytes(const std::vector<Installer>& list) {
    std::int64_t total = 0;
    for (const auto& installer : list) total += installer.bytes;
    return total;
}

}  // namespace

// The three groups are independent: each adds its card when its own list has entries. No report
// gives no cards.
std::vector<Suggestion> installerAdvice(const std::optional<InstallerReport>& report) {
    std::vector<Suggestion> cards;
    if (!report) return cards;
    // The list is fetched once, so the count, the names and the size on the card agree.
    if (auto exact = report->exact(); !exact.empty()) {
        std::size_t n = exact.size();
        cards.push_back(Suggestion{
            "installers", std::to_string(n) + " installer" + plural(n) + " for apps you already have",
            "In Downloads, untouched for over a day, and the app inside is installed (same version or newer): " +
                Installers::listText(exact) + ".",
            Installers::sizeText(totalBytes(exact)),
            "They go to the Trash, so Restore brings any of them back until it's emptied.",
            Suggestion::Action::installers(InstallerAction::trash), Suggestion::Safety::safe});
    }
    // A match by name alone can be wrong, so this card is careful rather than safe and has its own
    // action, apart from the exact matches.
    if (auto named = report->named(); !named.empty()) {
        std::size_t n = named.size();
        std::vector<std::string> pairs;
        // At most four pairs are written out, while the title and the size cover all: six matches
        // show four pairs under "6 installers".
        for (std::size_t i = 0; i < n && i < 4; ++i) pairs.push_back(named[i].name() + " \u2192 " + named[i].app);
        // The verb follows the count as well: "1 installer that looks like", but "2 installers
        // that look like".
        cards.push_back(Suggestion{
            "installers-named",
            std::to_string(n) + " installer" + plural(n) + " that look" + (n == 1 ? "s" : "") + " like apps you have",
            "Matched by name only (Tolvar couldn't read what's inside): " + joined(pairs, ", ") + ".",
            Installers::sizeText(totalBytes(named)),
            "Matched by name, so check the list first. They go to the Trash, so Restore brings any of them back.",
            Suggestion::Action::installers(InstallerAction::trashNamed), Suggestion::Safety::careful});
    }
    if (!report->mounted.empty()) {
        std::size_t n = report->mounted.size();
        std::vector<std::string> names;
        // The last part of the mount point is the volume's name as the user sees it, so
        // /Volumes/Example is shown as Example.
        for (const auto& m : report->mounted) names.push_back(lastComponent(m.mountPoint));
        // Ejecting an image deletes nothing, so the card states no gain.
        cards.push_back(Suggestion{"installers-mounted",
                                   std::to_string(n) + " installer disk image" + plural(n) + " still open",
                                   joined(names, ", ") + ": the app inside is installed, so the disk image can close.",
                                   std::nullopt, "None: the file stays where it is. One that's in use stays open.",
                                   Suggestion::Action::installers(InstallerAction::eject), Suggestion::Safety::safe});
    }
    return cards;
}

}  // namespace tolvar::Advisor
