#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "drill/DiskRule.hpp"

namespace tolvar {

// A set of rules as stored in a file. Packs are compared by `version`; the order of `rules` is
// the tie-break of matching.
struct DiskRulePack {
    std::int64_t version = 0;
    std::vector<DiskRule> rules;

    DiskRulePack() = default;
    DiskRulePack(std::int64_t version, std::vector<DiskRule> rules) : version(version), rules(std::move(rules)) {}

    // Every key of the form present and of its type, every level and keep word known (unknown
    // keys ignored); absent otherwise, and then no rule of it is used.
    static std::optional<DiskRulePack> decoded(std::string_view bytes);

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("version", s.version);
        f("rules", s.rules);
    }
    bool operator==(const DiskRulePack&) const = default;
};

void to_json(nlohmann::json& j, const DiskRulePack& p);
void from_json(const nlohmann::json& j, DiskRulePack& p);

}  // namespace tolvar
