/*
 * Keeps the actions' texts in one table that both lookups use through the shared enum helpers, so
 * a new action needs its row here.
 */
#include "foundation/InstallerAction.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

TOLVAR_ENUM_TEXTS(InstallerAction, {InstallerAction::trash, "trash"}, {InstallerAction::trashNamed, "trashnamed"},
                  {InstallerAction::eject, "eject"})

std::string_view rawValue(InstallerAction action) { return enumText(action); }

std::optional<InstallerAction> installerAction(std::string_view rawValue) {
    return enumFromText<InstallerAction>(rawValue);
}

}  // namespace tolvar
