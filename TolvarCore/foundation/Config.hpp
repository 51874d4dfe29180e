#pragma once
#include <array>
#include <cstddef>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/EnumText.hpp"
#include "foundation/Service.hpp"
#include "platform/Outcome.hpp"

namespace tolvar {

// The whole user configuration as one plain value: the services, one section per concern and
// the memory guards. Stored as "config.json" in the home folder. Sizes are GB of 2^30 bytes,
// percentages of the whole machine's CPU, and each key names its own time unit.
struct Config {
    // Clear on its own, tell the user, or leave alone. `auto` is a C++ keyword, hence `auto_`;
    // its text is still "auto".
    enum class TidyMode { auto_, alert, off };
    static constexpr std::array<TidyMode, 3> tidyModeAllCases{TidyMode::auto_, TidyMode::alert, TidyMode::off};

    struct Alerts {
        bool notifications = true;
        double cpuPercent = 90;
        double cpuMinutes = 3;
        double swapPercent = 75;
        double swapGrowthGB = 2;
        double diskFreeWarnGB = 25;
        double diskFreeCriticalGB = 10;
        double diskFloorGB = 3;
        double everyMinutes = 20;
        bool urgentWindow = true;
        double warnBeforeStopMinutes = 2;
        bool operator==(const Alerts&) const = default;
    };

    struct Calm {
        bool enabled = true;
        bool whenThermal = true;
        double cpuPercent = 85;
        double afterMinutes = 2;
        double programCPUPercent = 60;
        int maxPrograms = 2;
        std::vector<std::string> never = defaultNever();
        bool operator==(const Calm&) const = default;

        // The names never calmed or stopped: Tolvar itself, the macOS system programs, cloudflared,
        // and the Linux desktop's own programs beside them.
        static std::vector<std::string> defaultNever();
    };

    // A user's rule: a program whose name contains `name` may be stopped once it holds more
    // than `overGB`. Identity is the name. Config::MemoryGuard{"node", 10} leaves onlyWhenTight true.
    struct MemoryGuard {
        std::string name;
        double overGB = 8;
        bool onlyWhenTight = true;
        const std::string& id() const { return name; }
        bool operator==(const MemoryGuard&) const = default;
    };

    struct Care {
        double cleanCachesBelowGB = 0;
        std::vector<std::string> cleanCaches = defaultCleanCaches();
        std::vector<std::string> neverClean;
        TidyMode appCheckpoints = TidyMode::alert;
        double appCheckpointsCapGB = 5;
        bool operator==(const Care&) const = default;

        // The default cache folders, each Linux one beside its macOS twin, in their order.
        static std::vector<std::string> defaultCleanCaches();
        // The seven model-folder markers, in their order.
        static const std::array<std::string_view, 7>& modelFolderMarkers();
        // Whether a folder holds AI models: a leading "~" expanded, lower-cased, holds a marker.
        static bool isModelFolder(std::string_view path);
    };

    struct Agents {
        bool stopIdle = false;
        double idleHours = 2;
        double idleMinGB = 4;
        double idleCPUPercent = 2;
        std::vector<std::string> protect{"postgres",   "redis",    "mongod", "ollama", "docker",
                                         "com.docker", "OrbStack", "kokoro", "tolvard"};
        bool archiveSessions = false;
        double archiveAfterHours = 720;
        std::vector<std::string> keep;
        std::map<std::string, double> keepUntil;  // session id -> seconds since 1970
        double awayUntil = 0;                     // seconds since 1970; 0 = not away
        bool operator==(const Agents&) const = default;
    };

    struct BigAI {
        bool enabled = true;
        bool unloadIdleOllama = true;
        double minGB = 4;
        bool operator==(const BigAI&) const = default;
    };

    struct Devices {
        bool stopIdle = false;
        double idleMinutes = 20;
        std::vector<std::string> inUseTools{"xcodebuild", "simctl",       "idb",   "maestro", "appium",
                                            "XCTRunner",  "testmanagerd", "detox", "adb",     "claude-ios-sim",
                                            "fbsimctl",   "gradle",       "java"};
        bool operator==(const Devices&) const = default;
    };

    struct Freeze {
        bool enabled = true;
        double swapGrowthGB = 1.0;
        double growthGB = 1.5;
        bool stopIdle = false;
        double idleServerMinutes = 10;
        double idleDeviceMinutes = 5;
        bool watchHangs = true;
        double hangSeconds = 10;
        double calmSeconds = 30;
        bool operator==(const Freeze&) const = default;
    };

    struct Cleanup {
        bool enabled = false;
        double afterMinutes = 2;
        double busyCPUPercent = 3;
        bool devices = true;
        std::vector<std::string> keep{"tmux", "screen", "zellij", "ssh",  "mosh",
                                      "vim",  "nvim",   "emacs",  "nano", "less"};
        bool operator==(const Cleanup&) const = default;
    };

    struct Stale {
        bool enabled = true;
        double sessionHours = 2;
        double appHours = 4;
        double windowHours = 4;
        double minGB = 0.3;
        bool operator==(const Stale&) const = default;
    };

    // Key "docker".
    struct DockerRules {
        double suggestQuitHours = 2;
        bool clearWhenDiskLow = false;
        bool startWhenDown = false;
        bool operator==(const DockerRules&) const = default;
    };

    struct Setup {
        bool done = false;
        bool operator==(const Setup&) const = default;
    };

    struct Tidy {
        TidyMode worktreeBuilds = TidyMode::alert;
        TidyMode mergedWorktrees = TidyMode::alert;
        double appSessionHours = 336;
        std::map<std::string, double> keepUntil;  // item key -> seconds since 1970
        TidyMode idleFlutterBuilds = TidyMode::alert;
        double idleFlutterHours = 2;
        TidyMode installers = TidyMode::off;
        bool operator==(const Tidy&) const = default;
    };

    struct Privacy {
        bool offline = false;
        bool githubLookups = true;
        bool windowTitles = true;
        bool operator==(const Privacy&) const = default;
    };

    std::vector<Service> services;
    Alerts alerts;
    Calm calm;
    Care care;
    Agents agents;
    Devices devices;
    Freeze freeze;
    Cleanup cleanup;
    Stale stale;
    DockerRules docker;
    Setup setup;
    Tidy tidy;
    Privacy privacy;
    BigAI bigAI;
    std::vector<MemoryGuard> memoryGuards;

    bool operator==(const Config&) const = default;

    // The defaults for a file written before the first-run setup: automatic clean-ups on,
    // setup done (care.cleanCachesBelowGB 20; agents, devices and freeze stopIdle; cleanup
    // enabled; docker.clearWhenDiskLow; setup.done).
    static Config beforeSetup();

    // The lenient reading of a file's bytes: merged over the defaults, read strictly, upgraded.
    // No result when the bytes are not a JSON object or the merged result does not read.
    static std::optional<Config> decode(std::string_view bytes);

    // A configuration file larger than this is not read: it reads as unreadable. Real files take
    // a few kilobytes (a thousand services would be well under a megabyte), and a parse of this
    // size still takes a fraction of a second wherever the file is polled.
    static constexpr std::size_t fileLimit = 16u << 20;

    // What load found: the configuration to use, and whether the file could be read.
    struct Loaded;
    // Reads and decodes the file. A missing file gives the plain defaults and no failure; a file
    // that cannot be read, is too large or does not decode gives the plain defaults with the
    // reason, so that nobody writes over it unawares.
    static Loaded load(const std::string& path);

    // Writes the file atomically (0600, pretty, sorted keys, slashes as they are) after making
    // the home folder, through the one store writer: a file there that does not read is moved
    // aside first (`movedAside` gets its new name), one that cannot be read at all is not written
    // over. The reason on failure (the old file is then untouched).
    Outcome save(const std::string& path, std::string* movedAside = nullptr) const;

    // The bytes save() would write; no result when a number is not finite.
    std::optional<std::string> encoded() const;

    // Whether the system may contact this URL under the privacy settings: always while online;
    // while offline only an http or https URL that parses and names a loopback host.
    bool mayCheck(std::string_view url) const;
    // Offline off and GitHub look-ups on.
    bool mayAskGitHub() const;

    // The overlay laid over the base: objects merged key by key (recursively), everything
    // else (lists included) replaced whole; base keys the overlay lacks are kept.
    static nlohmann::json merge(const nlohmann::json& overlay, const nlohmann::json& base);

    // A fresh service as a file's service entries are filled from: a new id, enabled, a
    // command service, everything else empty.
    static Service newServiceTemplate();
};

// A number setting as a rule uses it: kept within [lo, hi] (lo for a value that is not a number),
// so a huge or negative value in the file never stalls the readings or makes a date past what the
// calendar can write. The file itself keeps what the user wrote.
double settingWithin(double value, double lo, double hi);
struct Config::Loaded {
    Config config;  // the file's settings, or the plain defaults
    Outcome read;   // a failure (with the reason) when the file is there but could not be used
};

TOLVAR_ENUM_DECL(Config::TidyMode);
// "Clear automatically", "Alert me", "Off".
std::string_view label(Config::TidyMode mode);

// The record's own JSON form: every key written; reading requires every key (memory guards
// excepted: "overGB" and "onlyWhenTight" may be missing or null).
void to_json(nlohmann::json& j, const Config& c);
void from_json(const nlohmann::json& j, Config& c);
void to_json(nlohmann::json& j, const Config::Alerts& v);
void from_json(const nlohmann::json& j, Config::Alerts& v);
void to_json(nlohmann::json& j, const Config::Calm& v);
void from_json(const nlohmann::json& j, Config::Calm& v);
void to_json(nlohmann::json& j, const Config::MemoryGuard& v);
void from_json(const nlohmann::json& j, Config::MemoryGuard& v);
void to_json(nlohmann::json& j, const Config::Care& v);
void from_json(const nlohmann::json& j, Config::Care& v);
void to_json(nlohmann::json& j, const Config::Agents& v);
void from_json(const nlohmann::json& j, Config::Agents& v);
void to_json(nlohmann::json& j, const Config::BigAI& v);
void from_json(const nlohmann::json& j, Config::BigAI& v);
void to_json(nlohmann::json& j, const Config::Devices& v);
void from_json(const nlohmann::json& j, Config::Devices& v);
void to_json(nlohmann::json& j, const Config::Freeze& v);
void from_json(const nlohmann::json& j, Config::Freeze& v);
void to_json(nlohmann::json& j, const Config::Cleanup& v);
void from_json(const nlohmann::json& j, Config::Cleanup& v);
void to_json(nlohmann::json& j, const Config::Stale& v);
void from_json(const nlohmann::json& j, Config::Stale& v);
void to_json(nlohmann::json& j, const Config::DockerRules& v);
void from_json(const nlohmann::json& j, Config::DockerRules& v);
void to_json(nlohmann::json& j, const Config::Setup& v);
void from_json(const nlohmann::json& j, Config::Setup& v);
void to_json(nlohmann::json& j, const Config::Tidy& v);
void from_json(const nlohmann::json& j, Config::Tidy& v);
void to_json(nlohmann::json& j, const Config::Privacy& v);
void from_json(const nlohmann::json& j, Config::Privacy& v);

}  // namespace tolvar
