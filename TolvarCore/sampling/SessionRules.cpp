/*
 * Decides from a process's name, known tool and arguments whether the clean-up may stop it and
 * which device kinds it drives. mayClean() compares case-folded text, and a single match in one of
 * the config's lists is enough to refuse. drives() cuts its text into words and looks them up in
 * three fixed lists. Nothing is kept between calls.
 */
#include "sampling/SessionRules.hpp"

#include <array>

#include "foundation/Config.hpp"
#include "foundation/Text.hpp"

namespace tolvar {
namespace {

// The entry must be the whole word or be followed by '-' or ':', so "expo-cli" matches "expo" but
// "export" does not. The length test comes first because the later index is only valid when the
// word is longer than the entry.
bool wordMatches(std::string_view word, std::string_view entry) {
    if (word.size() < entry.size() || word.substr(0, entry.size()) != entry) return false;
    return word.size() == entry.size() || word[entry.size()] == '-' || word[entry.size()] == ':';
}

template <size_t N>
bool anyWordMatches(const std::vector<std::string_view>& words, const std::array<std::string_view, N>& list) {
    for (auto word : words)
        for (auto entry : list)
            if (wordMatches(word, entry)) return true;
    return false;
}

constexpr std::array<std::string_view, 6> crossPlatform{"expo",    "react-native", "flutter",
                                                        "maestro", "detox",        "appium"};
constexpr std::array<std::string_view, 5> iosWords{"simctl", "xcodebuild", "idb", "xctrunner", "run-ios"};
constexpr std::array<std::string_view, 5> androidWords{"adb", "gradle", "gradlew", "emulator", "run-android"};

}  // namespace

bool SessionRules::mayClean(std::string_view name, const KnownTool* tool, bool isApp, const Config& config) {
    if (isApp) return false;
    if (tool && tool->kind != ToolKind::aiServer) return false;
    const std::string lower = foldCase(name);
    // For "node (vite)" the base is "node". Without a " (" the search gives npos and substr takes
    // the whole name.
    const size_t cut = lower.find(" (");
    const std::string_view base = std::string_view(lower).substr(0, cut);
    for (const auto& entry : config.cleanup.keep) {
        if (entry.empty()) continue;  // an empty entry names no program
        const std::string k = foldCase(entry);
        // An entry must equal the base or start right after an opening bracket: for "node (vite)",
        // both "node" and "vite" match, while "nod" does not.
        if (base == k || lower.find("(" + k) != std::string::npos) return false;
    }
    // These lists are broader than the keep list: an entry matches anywhere in the name, so "od"
    // would cover "node".
    for (const auto* list : {&config.agents.protect, &config.calm.never}) {
        for (const auto& entry : *list) {
            if (entry.empty()) continue;  // an empty text is never found inside a name
            if (lower.find(foldCase(entry)) != std::string::npos) return false;
        }
    }
    return true;
}

bool SessionRules::mayClean(std::string_view name, const std::optional<KnownTool>& tool, bool isApp,
                            const Config& config) {
    return mayClean(name, tool ? &*tool : nullptr, isApp, config);
}

std::set<DeviceKind> SessionRules::drives(std::string_view name, const std::vector<std::string>& commandLine) {
    std::string joined(name);
    for (size_t i = 0; i < commandLine.size() && i < 6; ++i) {
        joined += ' ';
        joined += commandLine[i];
    }
    const std::string text = lowercased(joined);
    // The words are views into text, so text must stay unchanged while they are used.
    std::vector<std::string_view> words;
    size_t start = 0;
    // Runs one step past the end so that the last word is closed too; the end test must come
    // before text[i]. "/usr/bin/adb" gives "usr", "bin" and "adb".
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ' || text[i] == '/' || text[i] == '(' || text[i] == ')') {
            if (i > start) words.emplace_back(text.data() + start, i - start);
            start = i + 1;
        }
    }
    if (anyWordMatches(words, crossPlatform)) return {DeviceKind::iosSimulator, DeviceKind::androidEmulator};
    std::set<DeviceKind> kinds;
    if (anyWordMatches(words, iosWords)) kinds.insert(DeviceKind::iosSimulator);
    if (anyWordMatches(words, androidWords)) kinds.insert(DeviceKind::androidEmulator);
    return kinds;
}

}  // namespace tolvar
