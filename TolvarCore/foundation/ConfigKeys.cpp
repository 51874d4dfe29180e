/*
 * Works on a configuration as raw JSON and as the decoded record, to tell a person what in it is
 * unread and what it switches on. unknown() takes its valid keys from default-built records turned
 * to JSON, so they follow the record's own JSON form. onWithoutSetup() decodes the file twice, as
 * given and with a setup section put in, runs automaticActions() on both and keeps the difference.
 * That comparison is by text, so the wording of an action is also its identity.
 */
#include "foundation/ConfigKeys.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "foundation/Config.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"

namespace tolvar::ConfigKeys {

namespace {

using nlohmann::json;

// The keys of `given` that `known` lacks, each as `prefix` + key.
void unknownIn(const json& given, const json& known, const std::string& prefix, std::vector<std::string>& out) {
    // A value of another type than an object ends the check without a report, and so does a
    // setting whose default is a plain value. Nothing deeper than this one level is compared.
    if (!given.is_object() || !known.is_object()) return;
    for (auto it = given.begin(); it != given.end(); ++it)
        if (!known.contains(it.key())) out.push_back(prefix + it.key());
}

// Each object of a list against one known entry's keys.
void unknownInEach(const json& given, const json& known, const std::string& name, std::vector<std::string>& out) {
    if (!given.is_array()) return;
    // The index counts every element, including those that are not objects, so the path points at
    // the element's real place in the file.
    for (size_t i = 0; i < given.size(); ++i) unknownIn(given[i], known, name + "[" + std::to_string(i) + "].", out);
}

// "20" for a whole number, "2.5" otherwise.
std::string gigabytes(double value) {
    // The size bound keeps the cast inside long long. Infinity passes the trunc test but fails the
    // bound; NaN fails the first test.
    if (value == std::trunc(value) && std::fabs(value) < 1e15) return std::to_string(static_cast<long long>(value));
    return shortestDecimal(value);
}

}  // namespace

std::vector<std::string> unknown(std::string_view bytes) {
    auto file = parseJSON(bytes);
    if (!file || !file->is_object()) return {};
    // The record's own JSON form writes every key it knows.
    const json known = Config{};
    // A list element needs a single object to be compared with, so a default entry of each kind
    // supplies the keys.
    const json service = Service{};
    const json guard = Config::MemoryGuard{};
    std::vector<std::string> out;
    for (auto it = file->begin(); it != file->end(); ++it) {
        // An unknown section is named once and its contents are not searched: {"alertz": {"on":
        // true}} gives just "alertz". The contains test also makes the later at() safe from
        // throwing.
        const std::string& key = it.key();
        if (!known.contains(key))
            out.push_back(key);
        else if (key == "services")
            unknownInEach(*it, service, key, out);
        else if (key == "memoryGuards")
            unknownInEach(*it, guard, key, out);
        else
            unknownIn(*it, known.at(key), key + ".", out);
    }
    return out;
}

std::vector<std::string> automaticActions(const Config& c) {
    using Mode = Config::TidyMode;
    std::vector<std::string> on;
    // The text is built before the condition is looked at, so each argument must be valid to
    // evaluate even when the action is off.
    auto when = [&](bool condition, std::string text) {
        if (condition) on.push_back(std::move(text));
    };
    when(c.calm.enabled, "slowing the busiest programs while the computer is hot or busy (calm.enabled)");
    when(c.freeze.enabled,
         "slowing programs whose memory grows fast while the computer is close to freezing (freeze.enabled)");
    // Both switches are needed: stopIdle left on under a disabled freeze section lists nothing.
    when(c.freeze.enabled && c.freeze.stopIdle,
         "stopping idle local AI servers while the computer is close to freezing (freeze.stopIdle)");
    when(c.agents.stopIdle, "stopping idle local AI servers (agents.stopIdle)");
    when(c.devices.stopIdle, "shutting down idle emulators (devices.stopIdle)");
    when(c.cleanup.enabled, "stopping what finished coding sessions left running (cleanup.enabled)");
    when(!c.memoryGuards.empty(), "stopping programs over their memory guards (memoryGuards)");
    when(c.bigAI.enabled && c.bigAI.unloadIdleOllama, "unloading idle local AI models (bigAI.unloadIdleOllama)");
    // Zero or less means no clearing. The threshold is part of the text, so 20 and 10 give two
    // different actions when onWithoutSetup compares them.
    when(c.care.cleanCachesBelowGB > 0, "clearing caches when less than " + gigabytes(c.care.cleanCachesBelowGB) +
                                            " GB is free (care.cleanCachesBelowGB)");
    when(c.care.appCheckpoints == Mode::auto_, "clearing app checkpoints (care.appCheckpoints)");
    when(c.docker.clearWhenDiskLow, "clearing Docker's build cache when the disk is low (docker.clearWhenDiskLow)");
    when(c.docker.startWhenDown, "starting Docker again when it stops (docker.startWhenDown)");
    when(c.tidy.worktreeBuilds == Mode::auto_, "clearing the build output of worktrees (tidy.worktreeBuilds)");
    when(c.tidy.mergedWorktrees == Mode::auto_, "removing merged worktrees (tidy.mergedWorktrees)");
    when(c.tidy.idleFlutterBuilds == Mode::auto_,
         "clearing the Flutter build output of idle projects (tidy.idleFlutterBuilds)");
    when(c.tidy.installers == Mode::auto_, "moving installers already installed to the Trash (tidy.installers)");
    return on;
}

std::vector<std::string> onWithoutSetup(std::string_view bytes) {
    auto file = parseJSON(bytes);
    if (!file || !file->is_object() || file->empty() || file->contains("setup")) return {};
    auto asRead = Config::decode(bytes);
    // The same file with the section: what it turns on itself stays on there.
    json withSetup = *file;
    withSetup["setup"] = json{{"done", true}};
    auto text = dumpJSON(withSetup, false);
    auto setUp = text ? Config::decode(*text) : std::nullopt;
    // Without both readings there is nothing to compare, so a failure of either gives an empty
    // list.
    if (!asRead || !setUp) return {};
    auto on = automaticActions(*asRead);
    const auto itself = automaticActions(*setUp);
    // If the file as read gives A, B, C and the one with the section gives B, then A and C remain,
    // still in automaticActions' order.
    std::erase_if(
        on, [&](const std::string& action) { return std::find(itself.begin(), itself.end(), action) != itself.end(); });
    return on;
}

}  // namespace tolvar::ConfigKeys
