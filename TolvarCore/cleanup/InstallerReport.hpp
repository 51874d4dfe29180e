#pragma once
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "cleanup/Installer.hpp"
#include "foundation/Date.hpp"

namespace tolvar {

// One look at installers, carried whole in the status record.
struct InstallerReport {
    Date at = Date::now();
    double seconds = 0;
    bool downloadsReadable = true;      // false when Downloads exists but could not be listed
    std::int64_t opened = 0;            // installer files looked inside in this look
    std::vector<Installer> installers;  // largest first
    std::vector<MountedInstaller> mounted;

    // Matched exactly and not mounted, in the order of `installers`.
    std::vector<Installer> exact() const;
    // Matched by name only and not mounted, in the order of `installers`.
    std::vector<Installer> named() const;

    bool operator==(const InstallerReport&) const = default;
    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("at", s.at);
        f("seconds", s.seconds);
        f("downloadsReadable", s.downloadsReadable);
        f("opened", s.opened);
        f("installers", s.installers);
        f("mounted", s.mounted);
    }
};
void to_json(nlohmann::json& j, const InstallerReport& report);
void from_json(const nlohmann::json& j, InstallerReport& report);

}  // namespace tolvar
