/*
 * Selects installers from a report by how they were matched, and converts the report to and from
 * JSON.
 */
#include "cleanup/InstallerReport.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

namespace {

// Mounted installers fall into neither list, so the two together can be shorter than `installers`.
// The results are copies, and changing them leaves the report alone.
std::vector<Installer> matchedBy(const std::vector<Installer>& all, Installer::Match match) {
    std::vector<Installer> out;
    for (const auto& installer : all)
        if (installer.match == match && !installer.mounted) out.push_back(installer);
    return out;
}

}  // namespace

std::vector<Installer> InstallerReport::exact() const { return matchedBy(installers, Installer::Match::exact); }
std::vector<Installer> InstallerReport::named() const { return matchedBy(installers, Installer::Match::name); }

void to_json(json& j, const InstallerReport& report) { writeFields(j, report); }
void from_json(const json& j, InstallerReport& report) { readFields(j, report); }

}  // namespace tolvar
