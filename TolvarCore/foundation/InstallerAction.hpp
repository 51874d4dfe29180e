#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "foundation/EnumText.hpp"

namespace tolvar {

// What the user asks to be done with installers whose app is already installed.
enum class InstallerAction {
    trash,       // "trash": move the exact matches to the Trash
    trashNamed,  // "trashnamed": move the name matches to the Trash
    eject,       // "eject": eject the mounted installer images
};
TOLVAR_ENUM_DECL(InstallerAction);

// "trash", "trashnamed" or "eject".
std::string_view rawValue(InstallerAction action);
// The action whose raw value equals the text exactly (lower case); none for any other text.
std::optional<InstallerAction> installerAction(std::string_view rawValue);

}  // namespace tolvar
