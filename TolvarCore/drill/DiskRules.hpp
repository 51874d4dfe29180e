#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drill/DiskRule.hpp"
#include "drill/DiskRulePack.hpp"

namespace tolvar {

// The rules in force: the user's own ("local.json", never verified, always first) and one pack,
// the built-in one or a downloaded pack whose Ed25519 signature verifies over its exact bytes
// and whose version is above the built-in one. Files are read afresh on every `current`.
struct DiskRules {
    static constexpr std::string_view builtIn = "built in";
    static constexpr std::string_view updated = "updated";

    // The public half of the key that signs downloaded packs: 32 bytes of Ed25519 key in
    // standard base64. Callers pass it (or a key the user set instead).
    static constexpr std::string_view updateKey = "ycFimcEHvXJPU9kJXmPJq7VlONTjOzBkoZsEYYfp+e8=";

    static constexpr std::string_view localName = "local.json";
    static constexpr std::string_view updatedName = "disk.json";
    static constexpr std::string_view signatureName = "disk.json.sig";

    std::vector<DiskRule> local;
    DiskRulePack pack;
    std::string packSource = std::string(builtIn);

    DiskRules() : pack(shipped()) {}
    DiskRules(std::vector<DiskRule> local, DiskRulePack pack, std::string packSource = std::string(builtIn))
        : local(std::move(local)), pack(std::move(pack)), packSource(std::move(packSource)) {}
    explicit DiskRules(DiskRulePack pack, std::string packSource = std::string(builtIn))
        : DiskRules({}, std::move(pack), std::move(packSource)) {}

    // "rules" in the helper's home folder, and the three files in it.
    static std::string folder();
    static std::string localFile();
    static std::string updatedFile();
    static std::string updatedSignature();

    // The pack built into the program, decoded once per process on first use.
    static const DiskRulePack& shipped();

    // The rules in force from `folder`, verified with `key` (standard base64). Cannot fail: what
    // does not read or verify falls back (no local rules; the built-in pack).
    static DiskRules current(const std::string& folder, std::string_view key = updateKey);

    // The pack in `bytes` when `signature` (standard base64, blanks and line ends around it
    // allowed) is a valid Ed25519 signature of exactly those bytes under `key` and they decode.
    static std::optional<DiskRulePack> verified(std::string_view bytes, std::string_view signature,
                                                std::string_view key = updateKey);

    // Stores a downloaded pack (signature first, then the bytes unchanged, each atomically) when
    // it verifies and its version is above the pack in force there. Its version, or nothing when
    // refused or not stored.
    static std::optional<std::int64_t> accept(std::string_view bytes, std::string_view signature,
                                              const std::string& folder, std::string_view key = updateKey);

    // The feed's URL with its last path component replaced by "disk-rules.json"; nothing when
    // `feed` is not an absolute URL.
    static std::optional<std::string> updateURL(std::string_view feed);

    struct Match {
        DiskRule rule;
        std::string folder;  // the part of the path the rule's pattern covers
        bool operator==(const Match&) const = default;
    };
    // The rule covering `path`: a matching local rule always wins over the pack; within one list
    // the pattern with the most characters other than "*", the earliest among equals.
    std::optional<Match> match(const std::string& path, const std::string& home,
                               const std::optional<std::string>& temp) const;

    bool operator==(const DiskRules&) const = default;
};

}  // namespace tolvar
