#pragma once
#include <string>
#include <string_view>

namespace tolvar {

// Every location in the helper's home folder. The home folder is fixed at first use:
// TOLVAR_HOME unchanged when set (even empty or relative), else the platform's
// application-support folder + "/Tolvar".
namespace Paths {

const std::string& home();
std::string config();
std::string status();
std::string watching();
std::string pausedUntil();
std::string tidySoon();
std::string activeDays();
std::string notices();
std::string commands();
std::string logs();
std::string events();
std::string metrics();
std::string serviceLog(std::string_view name);
std::string connections(std::string_view owner, const std::string& homeFolder);

// Creates the home folder, "logs" and "commands" (0700). Ignores every failure.
void ensure();

inline constexpr const char* label = "dev.tolvar.helper.agent";
inline constexpr const char* legacyLabel = "dev.tolvar.helper";

// The home folder as derived from an environment value and the user's home; pure.
std::string homeFor(const char* tolvarHome, std::string_view userHome, const char* xdgConfigHome);

// The user's own home folder ($HOME, else the password database).
std::string userHome();
// The platform's application-support folder: $XDG_CONFIG_HOME when absolute, else ~/.config.
std::string applicationSupport();

// Tests move the home folder between cases; nothing else calls this.
void overrideHomeForTesting(const std::string& folder);

}  // namespace Paths
}  // namespace tolvar
