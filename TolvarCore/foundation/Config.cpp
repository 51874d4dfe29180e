#include "foundation/Config.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <type_traits>

#include "foundation/DesktopNames.hpp"
#include "foundation/Digest.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"
#include "foundation/SharedHelpers.hpp"
#include "foundation/Text.hpp"
#include "foundation/URLComponents.hpp"

namespace tolvar {

TOLVAR_ENUM_TEXTS(Config::TidyMode, {Config::TidyMode::auto_, "auto"}, {Config::TidyMode::alert, "alert"},
                  {Config::TidyMode::off, "off"})

std::string_view label(Config::TidyMode mode) {
    switch (mode) {
        case Config::TidyMode::auto_: return "Clear automatically";
        case Config::TidyMode::alert: return "Alert me";
        case Config::TidyMode::off: return "Off";
    }
    return {};
}

std::vector<std::string> Config::Calm::defaultNever() {
    std::vector<std::string> names{"Tolvar", "tolvard",     "WindowServer", "Finder",
                                   "Dock",   "loginwindow", "cloudflared",  "coreaudiod"};
    const auto& desktop = desktopProcessNames();
    names.insert(names.end(), desktop.begin(), desktop.end());
    return names;
}

// ---- the keys of each section, once ----------------------------------------------------------
// fields(section, f) calls f(key, field) in declaration order; the section may be const.

namespace {

template <class S, class T>
concept SectionOf = std::is_same_v<std::remove_const_t<S>, T>;

template <class S, class F>
    requires SectionOf<S, Config::Alerts>
void fields(S& s, F&& f) {
    f("notifications", s.notifications);
    f("cpuPercent", s.cpuPercent);
    f("cpuMinutes", s.cpuMinutes);
    f("swapPercent", s.swapPercent);
    f("swapGrowthGB", s.swapGrowthGB);
    f("diskFreeWarnGB", s.diskFreeWarnGB);
    f("diskFreeCriticalGB", s.diskFreeCriticalGB);
    f("diskFloorGB", s.diskFloorGB);
    f("everyMinutes", s.everyMinutes);
    f("urgentWindow", s.urgentWindow);
    f("warnBeforeStopMinutes", s.warnBeforeStopMinutes);
}

template <class S, class F>
    requires SectionOf<S, Config::Calm>
void fields(S& s, F&& f) {
    f("enabled", s.enabled);
    f("whenThermal", s.whenThermal);
    f("cpuPercent", s.cpuPercent);
    f("afterMinutes", s.afterMinutes);
    f("programCPUPercent", s.programCPUPercent);
    f("maxPrograms", s.maxPrograms);
    f("never", s.never);
}

template <class S, class F>
    requires SectionOf<S, Config::Care>
void fields(S& s, F&& f) {
    f("cleanCachesBelowGB", s.cleanCachesBelowGB);
    f("cleanCaches", s.cleanCaches);
    f("neverClean", s.neverClean);
    f("appCheckpoints", s.appCheckpoints);
    f("appCheckpointsCapGB", s.appCheckpointsCapGB);
}

template <class S, class F>
    requires SectionOf<S, Config::Agents>
void fields(S& s, F&& f) {
    f("stopIdle", s.stopIdle);
    f("idleHours", s.idleHours);
    f("idleMinGB", s.idleMinGB);
    f("idleCPUPercent", s.idleCPUPercent);
    f("protect", s.protect);
    f("archiveSessions", s.archiveSessions);
    f("archiveAfterHours", s.archiveAfterHours);
    f("keep", s.keep);
    f("keepUntil", s.keepUntil);
    f("awayUntil", s.awayUntil);
}

template <class S, class F>
    requires SectionOf<S, Config::BigAI>
void fields(S& s, F&& f) {
    f("enabled", s.enabled);
    f("unloadIdleOllama", s.unloadIdleOllama);
    f("minGB", s.minGB);
}

template <class S, class F>
    requires SectionOf<S, Config::Devices>
void fields(S& s, F&& f) {
    f("stopIdle", s.stopIdle);
    f("idleMinutes", s.idleMinutes);
    f("inUseTools", s.inUseTools);
}

template <class S, class F>
    requires SectionOf<S, Config::Freeze>
void fields(S& s, F&& f) {
    f("enabled", s.enabled);
    f("swapGrowthGB", s.swapGrowthGB);
    f("growthGB", s.growthGB);
    f("stopIdle", s.stopIdle);
    f("idleServerMinutes", s.idleServerMinutes);
    f("idleDeviceMinutes", s.idleDeviceMinutes);
    f("watchHangs", s.watchHangs);
    f("hangSeconds", s.hangSeconds);
    f("calmSeconds", s.calmSeconds);
}

template <class S, class F>
    requires SectionOf<S, Config::Cleanup>
void fields(S& s, F&& f) {
    f("enabled", s.enabled);
    f("afterMinutes", s.afterMinutes);
    f("busyCPUPercent", s.busyCPUPercent);
    f("devices", s.devices);
    f("keep", s.keep);
}

template <class S, class F>
    requires SectionOf<S, Config::Stale>
void fields(S& s, F&& f) {
    f("enabled", s.enabled);
    f("sessionHours", s.sessionHours);
    f("appHours", s.appHours);
    f("windowHours", s.windowHours);
    f("minGB", s.minGB);
}

template <class S, class F>
    requires SectionOf<S, Config::DockerRules>
void fields(S& s, F&& f) {
    f("suggestQuitHours", s.suggestQuitHours);
    f("clearWhenDiskLow", s.clearWhenDiskLow);
    f("startWhenDown", s.startWhenDown);
}

template <class S, class F>
    requires SectionOf<S, Config::Setup>
void fields(S& s, F&& f) { f("done", s.done); }

template <class S, class F>
    requires SectionOf<S, Config::Tidy>
void fields(S& s, F&& f) {
    f("worktreeBuilds", s.worktreeBuilds);
    f("mergedWorktrees", s.mergedWorktrees);
    f("appSessionHours", s.appSessionHours);
    f("keepUntil", s.keepUntil);
    f("idleFlutterBuilds", s.idleFlutterBuilds);
    f("idleFlutterHours", s.idleFlutterHours);
    f("installers", s.installers);
}

template <class S, class F>
    requires SectionOf<S, Config::Privacy>
void fields(S& s, F&& f) {
    f("offline", s.offline);
    f("githubLookups", s.githubLookups);
    f("windowTitles", s.windowTitles);
}

// The sections of the record, in declaration order, with their keys.
template <class C, class F>
    requires SectionOf<C, Config>
void sections(C& c, F&& f) {
    f("alerts", c.alerts);
    f("calm", c.calm);
    f("care", c.care);
    f("agents", c.agents);
    f("devices", c.devices);
    f("freeze", c.freeze);
    f("cleanup", c.cleanup);
    f("stale", c.stale);
    f("docker", c.docker);
    f("setup", c.setup);
    f("tidy", c.tidy);
    f("privacy", c.privacy);
    f("bigAI", c.bigAI);
}

// Whole numbers are written without a fraction ("90", not "90.0") so the file reads as people
// write it; every reader takes either form. Non-finite values stay as they are, so the writer
// can refuse them.
json number(double value) {
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9007199254740992.0)
        return json(static_cast<std::int64_t>(value));
    return json(value);
}

template <class T>
json encodeValue(const T& value) {
    return json(value);
}
json encodeValue(double value) { return number(value); }
json encodeValue(const std::map<std::string, double>& map) {
    json j = json::object();
    for (const auto& [key, value] : map) j[key] = number(value);
    return j;
}

template <class S>
json encodeSection(const S& s) {
    json j = json::object();
    fields(s, [&](const char* key, const auto& value) { j[key] = encodeValue(value); });
    return j;
}

// Every key required (the record's own form).
template <class S>
void readSection(const json& j, S& s) {
    ObjectReader r(j);
    fields(s, [&](const char* key, auto& value) { r(key, value); });
}

// Only the keys present, over what the section already holds: the same result as laying the
// object over the section's JSON form and reading every key, without building that form.
template <class S>
void readSectionOver(const json& j, S& s) {
    ObjectReader r(j);
    fields(s, [&](const char* key, auto& value) { r.orKeep(key, value); });
}

void readServiceOver(const json& j, Service& s) {
    ObjectReader r(j);
    Service::eachField(s, [&](const char* key, auto& value) { r.orKeep(key, value); });
}

// Nested read errors name where they happened, for whoever debugs a file by hand.
template <class Fn>
void within(const char* key, Fn&& fn) {
    try {
        fn();
    } catch (const JsonError& e) {
        std::string what = e.what();
        // Appended piece by piece: GCC 12 warns falsely on a literal joined to a string here.
        std::string where(key);
        where.append(what.starts_with("[") ? "" : what.starts_with("expected") ? ": " : ".");
        where.append(what);
        throw JsonError(where);
    }
}

// The id of a service the file gives none: the same for the same name at every read, so the
// command line, this helper and the next agree on it. ASCII letters (lower-cased) and digits kept,
// every other run of characters one "-", none at either end ("Side web" -> "side-web"); a name
// with neither gives "service-" and eight hex digits of its digest. Always a plain file-name part.
std::string idFromName(std::string_view name) {
    std::string id;
    for (char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain)
            id.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        else if (!id.empty() && id.back() != '-')
            id.push_back('-');
    }
    while (!id.empty() && id.back() == '-') id.pop_back();
    if (id.empty()) id = "service-" + sha256Hex(name).substr(0, 8);
    return id;
}

// The whole file laid over the base defaults, read strictly (see Config::decode).
Config readOver(const json& file, Config c) {
    ObjectReader top(file);
    if (auto it = file.find("services"); it != file.end()) {
        within("services", [&] {
            if (!it->is_array()) throw JsonError("expected a list");
            std::vector<Service> services;
            services.reserve(it->size());
            for (const auto& entry : *it) {
                Service s = Config::newServiceTemplate();
                // Named by its place in the list, for whoever mends the file by hand.
                std::string place("[");
                place.append(std::to_string(services.size())).append("]");
                try {
                    if (!entry.is_object()) throw JsonError("expected an object");
                    readServiceOver(entry, s);
                } catch (const JsonError& e) {
                    std::string what = e.what();
                    throw JsonError(place + (what.starts_with("expected") ? ": " : ".") + what);
                }
                // Kept for good without being written back: a hand-edited file stays as it was
                // written, and every reader derives the same id.
                if (!entry.contains("id")) s.id = idFromName(s.name);
                services.push_back(std::move(s));
            }
            c.services = std::move(services);
        });
    }
    sections(c, [&](const char* key, auto& section) {
        if (auto it = file.find(key); it != file.end()) within(key, [&] { readSectionOver(*it, section); });
    });
    top.orKeep("memoryGuards", c.memoryGuards);
    return c;
}

// Two services with one id would share one supervisor; a later copy gets "-2", "-3" … added
// (the first free one), so both keep running and the choice is the same on every read. Two
// services without an id and with one name are told apart the same way.
void makeIdsDistinct(std::vector<Service>& services) {
    std::set<std::string> all;
    for (const auto& s : services) all.insert(s.id);
    if (all.size() == services.size()) return;
    std::set<std::string> seen;
    for (auto& s : services) {
        if (seen.insert(s.id).second) continue;
        for (int n = 2;; ++n) {
            std::string candidate = s.id + "-" + std::to_string(n);
            if (!all.count(candidate)) {
                s.id = candidate;
                break;
            }
        }
        all.insert(s.id);
        seen.insert(s.id);
    }
}

void upgrade(Config& c) {
    for (auto& s : c.services)
        if (s.kind == Service::Kind::cloudflareTunnel) s = s.asCommand();
    makeIdsDistinct(c.services);

    auto& caches = c.care.cleanCaches;
    auto holds = [](const std::vector<std::string>& list, const std::string& text) {
        for (const auto& item : list)
            if (item == text) return true;
        return false;
    };
    for (const auto& folder : Config::Care::defaultCleanCaches())
        if (!holds(caches, folder) && !holds(c.care.neverClean, folder)) caches.push_back(folder);
    std::erase_if(caches, [](const std::string& folder) { return Config::Care::isModelFolder(folder); });
}

}  // namespace

// ---- sections -------------------------------------------------------------------------------

std::vector<std::string> Config::Care::defaultCleanCaches() {
    // Each cache folder of the Mac has the Linux one beside it; the one that is not there finds nothing.
    return {"~/Library/Developer/Xcode/DerivedData", "~/Library/Developer/CoreSimulator/Caches",
            "~/Library/Caches/Homebrew", "~/.cache/Homebrew", "~/Library/Caches/pip", "~/.cache/pip", "~/.npm/_cacache",
            "~/Library/Caches/Yarn", "~/.cache/yarn", "~/Library/Caches/CocoaPods", "~/.cache/CocoaPods",
            "~/.bun/install/cache", "~/Library/Caches/org.swift.swiftpm", "~/.cache/org.swift.swiftpm",
            "~/Library/Caches/ReactNative", "~/.cache/ReactNative", "~/Library/Caches/node-gyp", "~/.cache/node-gyp",
            // Big download and build caches that only Linux keeps in these places; each tool fetches or
            // builds again what it misses. Maven's ~/.m2/repository is not one of them: it also holds
            // jars installed there by hand that no server has.
            "~/.cache/go-build", "~/.local/share/pnpm/store", "~/.cargo/registry", "~/.gradle/caches"};
}

const std::array<std::string_view, 7>& Config::Care::modelFolderMarkers() {
    static constexpr std::array<std::string_view, 7> markers{
        "/.cache/huggingface", "/.ollama",        "/.lmstudio", "/.cache/lm-studio",
        "/.cache/torch",       "/.cache/whisper", "/models"};
    return markers;
}

bool Config::Care::isModelFolder(std::string_view path) {
    std::string full = !path.empty() && path.front() == '~' ? expand(path) : std::string(path);
    std::string lower = lowercased(full);
    for (auto marker : modelFolderMarkers())
        if (lower.find(marker) != std::string::npos) return true;
    return false;
}

#define TOLVAR_SECTION_CODING(T)                                \
    void to_json(json& j, const T& v) { j = encodeSection(v); } \
    void from_json(const json& j, T& v) { readSection(j, v); }

TOLVAR_SECTION_CODING(Config::Alerts)
TOLVAR_SECTION_CODING(Config::Calm)
TOLVAR_SECTION_CODING(Config::Care)
TOLVAR_SECTION_CODING(Config::Agents)
TOLVAR_SECTION_CODING(Config::BigAI)
TOLVAR_SECTION_CODING(Config::Devices)
TOLVAR_SECTION_CODING(Config::Freeze)
TOLVAR_SECTION_CODING(Config::Cleanup)
TOLVAR_SECTION_CODING(Config::Stale)
TOLVAR_SECTION_CODING(Config::DockerRules)
TOLVAR_SECTION_CODING(Config::Setup)
TOLVAR_SECTION_CODING(Config::Tidy)
TOLVAR_SECTION_CODING(Config::Privacy)
#undef TOLVAR_SECTION_CODING

void to_json(json& j, const Config::MemoryGuard& v) {
    j = json{{"name", v.name}, {"overGB", number(v.overGB)}, {"onlyWhenTight", v.onlyWhenTight}};
}

// A guard needs only its name; the size and the tightness rule may be missing or null.
void from_json(const json& j, Config::MemoryGuard& v) {
    ObjectReader r(j);
    Config::MemoryGuard guard;
    r("name", guard.name);
    std::optional<double> overGB;
    std::optional<bool> onlyWhenTight;
    r("overGB", overGB);
    r("onlyWhenTight", onlyWhenTight);
    guard.overGB = overGB.value_or(8);
    guard.onlyWhenTight = onlyWhenTight.value_or(true);
    v = std::move(guard);
}

void to_json(json& j, const Config& c) {
    j = json::object();
    j["services"] = c.services;
    sections(c, [&](const char* key, const auto& section) { j[key] = section; });
    j["memoryGuards"] = c.memoryGuards;
}

void from_json(const json& j, Config& c) {
    ObjectReader r(j);
    r("services", c.services);
    sections(c, [&](const char* key, auto& section) { r(key, section); });
    r("memoryGuards", c.memoryGuards);
}

// ---- the record -----------------------------------------------------------------------------

Config Config::beforeSetup() {
    Config c;
    c.care.cleanCachesBelowGB = 20;
    c.agents.stopIdle = true;
    c.devices.stopIdle = true;
    c.freeze.stopIdle = true;
    c.cleanup.enabled = true;
    c.docker.clearWhenDiskLow = true;
    c.setup.done = true;
    return c;
}

Service Config::newServiceTemplate() {
    Service s;
    s.id = Service::newId();
    s.enabled = true;
    s.kind = Service::Kind::command;
    s.onDemand = false;
    return s;
}

json Config::merge(const json& overlay, const json& base) {
    json result = base;
    for (auto it = overlay.begin(); overlay.is_object() && it != overlay.end(); ++it) {
        auto at = result.find(it.key());
        if (at != result.end() && at->is_object() && it->is_object())
            *at = merge(*it, *at);
        else
            result[it.key()] = *it;
    }
    return result;
}

std::optional<Config> Config::decode(std::string_view bytes) {
    auto file = parseJSON(bytes);
    if (!file || !file->is_object()) return std::nullopt;
    try {
        bool predatesSetup = !file->empty() && !file->contains("setup");
        Config c = readOver(*file, predatesSetup ? beforeSetup() : Config{});
        upgrade(c);
        return c;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

// The value at a path of the read's errors ("calm.enabled", "services[1].command") in the file.
const json* valueAt(const json& file, const std::string& path) {
    const json* at = &file;
    size_t from = 0;
    while (from < path.size()) {
        size_t end = path.find_first_of(".[", from);
        if (end == std::string::npos) end = path.size();
        if (end > from) {
            if (!at->is_object()) return nullptr;
            auto it = at->find(path.substr(from, end - from));
            if (it == at->end()) return nullptr;
            at = &*it;
        }
        if (end < path.size() && path[end] == '[') {
            size_t close = path.find(']', end);
            if (close == std::string::npos || !at->is_array()) return nullptr;
            size_t index = std::stoul(path.substr(end + 1, close - end - 1));
            if (index >= at->size()) return nullptr;
            at = &(*at)[index];
            end = close + 1;
        }
        from = end < path.size() && path[end] == '.' ? end + 1 : end;
    }
    return at;
}

// Which setting does not read, and the kind it takes: `calm.enabled: true or false, not "yes"`.
std::string wrongKind(std::string_view bytes) {
    auto file = parseJSON(bytes);
    if (!file || !file->is_object()) return "it is not a JSON object";
    std::string error;
    try {
        bool predatesSetup = !file->empty() && !file->contains("setup");
        (void)readOver(*file, predatesSetup ? Config::beforeSetup() : Config{});
        return "a value in it is not of the kind the setting takes";
    } catch (const JsonError& e) {
        error = e.what();
    } catch (const std::exception&) {
        return "a value in it is not of the kind the setting takes";
    }
    // The readers write "where: what"; nested readers join their keys with ": ".
    size_t split = std::string::npos;
    for (const char* what : {": expected ", ": unknown value", ": number out of range", ": missing key"})
        if (split == std::string::npos) split = error.find(what);
    if (split == std::string::npos) split = error.rfind(": ");
    if (split == std::string::npos) return error;
    std::string path = error.substr(0, split), kind = error.substr(split + 2);
    for (size_t at; (at = path.find(": ")) != std::string::npos;) path.replace(at, 2, ".");
    if (kind.starts_with("expected ")) kind = kind.substr(9);
    if (kind.starts_with("unknown value")) kind = "one of the words it knows";
    if (kind == "number out of range") kind = "a number within its range";
    const json* value = valueAt(*file, path);
    // The readers of lists and maps name the kind of an item: said of the whole, as it is written.
    auto plural = [](const std::string& one) {
        if (one.starts_with("a ")) return one.substr(2) + "s";
        if (one.starts_with("an ")) return one.substr(3) + "s";
        return one;
    };
    // What the setting holds by default tells a list or map setting from a plain one.
    json defaults = Config{};
    defaults["services"] = json::array({json(Service{})});
    defaults["memoryGuards"] = json::array({json(Config::MemoryGuard{})});
    std::string firstOfEach;
    for (size_t at = 0; at < path.size(); ++at) {
        firstOfEach.push_back(path[at]);
        if (path[at] == '[') {
            firstOfEach += "0";
            while (at + 1 < path.size() && path[at + 1] != ']') ++at;
        }
    }
    const json* usual = valueAt(defaults, firstOfEach);
    if (usual && usual->is_array() && kind != "a list") kind = "a list of " + plural(kind);
    if (usual && usual->is_object() && kind != "an object") kind = "an object whose values are " + plural(kind);
    std::string text = path + ": " + kind;
    if (value) {
        auto shown = dumpJSON(*value, false).value_or("?");
        if (shown.size() > 60) shown = shown.substr(0, 57) + "...";
        text += ", not " + shown;
    }
    return text;
}

// Where the text stops being JSON, for a person to find the typo: ", it stops reading at line L,
// column C" (counted in bytes from 1), or what does not read when the JSON itself is sound.
std::string whereItStops(std::string_view bytes) {
    try {
        json file = json::parse(bytes);
        if (!file.is_object()) return ": it is not a JSON object";
    } catch (const json::parse_error& e) {
        // `byte` counts from 1 and names the byte the parser stopped at.
        const std::size_t at = std::min<std::size_t>(e.byte > 0 ? e.byte - 1 : 0, bytes.size());
        const std::string_view before = bytes.substr(0, at);
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        const std::size_t lineStart = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
        return ": it stops reading at line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1);
    } catch (const std::exception&) {
    }
    return ": " + wrongKind(bytes);
}

}  // namespace

Config::Loaded Config::load(const std::string& path) {
    FileRead read = readBounded(path, fileLimit);
    if (read.state == FileRead::State::missing) return Loaded{Config{}, Outcome::success()};
    if (!read.ok()) return Loaded{Config{}, Outcome::failure(read.why)};
    if (auto config = decode(read.bytes)) return Loaded{std::move(*config), Outcome::success()};
    return Loaded{Config{},
                  Outcome::failure(path + " is not a configuration Tolvar can read" + whereItStops(read.bytes))};
}

std::optional<std::string> Config::encoded() const {
    json j = *this;
    auto text = dumpJSON(j, true);
    if (!text) return std::nullopt;
    text->push_back('\n');
    return text;
}

Outcome Config::save(const std::string& path, std::string* movedAside) const {
    // Tolvar's own folders are made only for its own file: a copy saved elsewhere (a test's home,
    // another folder) must not create them in the person's home as a side effect.
    if (path == Paths::config()) Paths::ensure();
    auto bytes = encoded();
    if (!bytes)
        return Outcome::failure("the configuration holds a number that JSON cannot represent (NaN or infinity)");
    return writeStore(
        path, *bytes, [](std::string_view earlier) { return decode(earlier).has_value(); }, fileLimit, movedAside);
}

bool Config::mayCheck(std::string_view url) const {
    if (!privacy.offline) return true;
    // Whatever the parser refuses is refused too: another reader of the same text (a shell, an
    // HTTP library) might still find an outside host in it.
    auto parts = URLComponents::parse(url);
    if (!parts || !parts->scheme || !parts->host) return false;
    std::string scheme = lowercased(*parts->scheme);
    if (scheme != "http" && scheme != "https") return false;
    if (parts->port && (*parts->port < 0 || *parts->port > 65535)) return false;
    std::string host = lowercased(*parts->host);
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

double settingWithin(double value, double lo, double hi) {
    if (std::isnan(value)) return lo;
    return std::clamp(value, lo, hi);
}

bool Config::mayAskGitHub() const { return !privacy.offline && privacy.githubLookups; }

}  // namespace tolvar
