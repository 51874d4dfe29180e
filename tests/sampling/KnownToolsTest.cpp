/*
 * Checks how running programs are recognised as known tools and what is then worked out from them.
 * A name and a path are looked up in a fixed table, the matching processes are added up into one
 * row per tool, and ToolIdle follows those rows from one update to the next to say how long each
 * has been idle. The last tests cover the JSON forms, where a missing key or a wrong type must
 * make decoding fail.
 */
#include "sampling/KnownTools.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"

using namespace tolvar;

// The positions checked are where the counts per kind add up: 10 agents, then 10 + 14 = 24, then
// 24 + 11 = 35, and 41 in all. A new tool shifts the positions after it, and GroupTools below also
// takes its tools by position.
TEST(KnownTools, TheTableHoldsFortyOneToolsInItsOrder) {
    const auto& all = KnownTools::all();
    ASSERT_EQ(all.size(), 41u);
    EXPECT_EQ(all.front().name, "Claude Code");
    EXPECT_EQ(all[10].name, "Ollama");
    EXPECT_EQ(all[24].name, "IntelliJ IDEA");
    EXPECT_EQ(all[35].name, "Chrome");
    EXPECT_EQ(all.back().name, "Brave");
    std::map<ToolKind, int> perKind;
    for (const auto& t : all) {
        ++perKind[t.kind];
        // A fragment with a capital letter could not match text that has been lower-cased.
        for (const auto& f : t.contains) EXPECT_EQ(f, lowercased(f)) << t.name;
    }
    EXPECT_EQ(perKind,
              (std::map<ToolKind, int>{
                  {ToolKind::agent, 10}, {ToolKind::aiServer, 14}, {ToolKind::editor, 11}, {ToolKind::browser, 6}}));
}

// Either the name or the path can be enough: "x" is found through its path, and "node (codex
// exec)" through its name. An interpreter alone is no tool, so "node (server.js)" gives none. When
// several could fit, one has to win: "mlx_whisper" is MLX, although "whisper" alone is Whisper.
TEST(KnownTools, Identify) {
    struct Case {
        std::string name, path;
        std::optional<std::string> tool;
    };
    const std::vector<Case> cases{
        {"node (claude-code)", "/usr/bin/node", "Claude Code"},
        {"claude", "/home/me/.local/share/claude/versions/1.0.0", "Claude Code"},
        {"Codex", "/usr/local/bin/Codex", "Codex"},
        {"x", "/opt/tools/CODEX", "Codex"},
        {"Xcode", "/Applications/Xcode-beta.app/Contents/MacOS/Xcode", "Xcode"},
        {"python3 (mlx_whisper)", "/usr/bin/python3", "MLX"},
        {"lms", "/usr/local/bin/lms", "LM Studio"},
        {"node (codex exec)", "/usr/bin/node", "Codex"},
        {"cursor-agent", "/usr/bin/cursor-agent", "Cursor"},
        {"idea", "/opt/idea/bin/idea", "IntelliJ IDEA"},
        {"Google Chrome Helper", "/Applications/Google Chrome.app/Contents/MacOS/x", "Chrome"},
        {"firefox-esr", "/usr/lib/firefox-esr/firefox-esr", "Firefox"},
        {"ollama", "/usr/local/bin/ollama", "Ollama"},
        // Editors and browsers where Linux installs them.
        {"code", "/usr/share/code/code", "VS Code"},
        {"codium", "/usr/share/codium/codium", "VS Code"},
        {"chrome", "/opt/google/chrome/chrome", "Chrome"},
        {"msedge", "/opt/microsoft/msedge/msedge", "Edge"},
        {"brave", "/opt/brave.com/brave/brave", "Brave"},
        {"sublime_text", "/opt/sublime_text/sublime_text", "Sublime Text"},
        {"zed-editor", "/home/me/.local/zed.app/libexec/zed-editor", "Zed"},
        {"studio", "/opt/android-studio/bin/studio", "Android Studio"},
        {"rider", "/home/me/.local/share/JetBrains/Toolbox/apps/rider/bin/rider", "Rider"},
        {"idea", "/opt/idea-IU-241.1/bin/idea", "IntelliJ IDEA"},
        {"codex", "/usr/local/bin/codex", "Codex"},
        {"python3 (whisper)", "/usr/bin/python3", "Whisper"},
        {"vim", "/usr/bin/vim", std::nullopt},
        {"", "", std::nullopt},
        {"node (server.js)", "/usr/bin/node", std::nullopt},
        {"gemini\xff (x)", "/usr/bin/g", std::nullopt},  // a cut name with a broken byte is repaired
    };
    for (const auto& c : cases) {
        auto tool = KnownTools::identify(c.name, c.path);
        EXPECT_EQ(tool ? std::optional<std::string>(tool->name) : std::nullopt, c.tool) << c.name << " | " << c.path;
        // The same lookup as a pointer, null when there is no match. Both forms must agree for
        // each case.
        const KnownTool* ref = KnownTools::identifyRef(c.name, c.path);
        EXPECT_EQ(ref != nullptr, tool.has_value());
        if (ref) {
            EXPECT_EQ(*ref, *tool);
        }
    }
}

TEST(KnownTools, FindLooksForBytes) {
    // An empty text to look for is never found, unlike with std::string::find, which would give 0.
    EXPECT_FALSE(KnownTools::find("abc", ""));
    EXPECT_FALSE(KnownTools::find("ab", "abc"));
    EXPECT_FALSE(KnownTools::find("abc", "x"));
    // The status line "HTTP/1.1 200" is 12 bytes long, so the blank line after it starts at offset
    // 12.
    EXPECT_EQ(KnownTools::find("HTTP/1.1 200\r\n\r\nbody", "\r\n\r\n"), 12u);
    EXPECT_EQ(KnownTools::find("aaa", "aa"), 0u);
}

TEST(KnownTools, SessionProcesses) {
    const auto& all = KnownTools::all();
    // The name must be in the table, because the search result is used without looking whether it
    // was found.
    auto named = [&](const std::string& name) {
        return *std::find_if(all.begin(), all.end(), [&](const KnownTool& t) { return t.name == name; });
    };
    EXPECT_FALSE(isSessionProcess(std::optional<KnownTool>{}, false));
    EXPECT_TRUE(isSessionProcess(named("Codex"), false));
    // The flag doesn't decide alone: with true, the Claude app doesn't count and Claude Code does.
    EXPECT_FALSE(isSessionProcess(named("Claude app"), true));
    EXPECT_TRUE(isSessionProcess(named("Claude Code"), true));
    EXPECT_FALSE(isSessionProcess(named("Ollama"), false));
    EXPECT_FALSE(isSessionProcess(named("VS Code"), false));
}

TEST(ToolKind, TextsLabelsAndPolicies) {
    EXPECT_EQ(rawValue(ToolKind::aiServer), "aiServer");
    // Reads back the text that rawValue writes, and the case must match exactly. The labels below
    // are for people and are not accepted here.
    EXPECT_EQ(toolKind("browser"), ToolKind::browser);
    EXPECT_FALSE(toolKind("Browser"));
    EXPECT_EQ(label(ToolKind::agent), "Coding agents");
    EXPECT_EQ(label(ToolKind::aiServer), "Local AI servers");
    EXPECT_EQ(policy(ToolKind::aiServer),
              "May be stopped when idle and memory is tight. Written to STOPPED-BY-TOLVAR.md.");
    EXPECT_EQ(policy(ToolKind::browser), "Never stopped by Tolvar. Closing tabs frees memory.");
    EXPECT_EQ(toolKindAllCases[0], ToolKind::agent);
    EXPECT_EQ(toolKindAllCases[3], ToolKind::browser);
}

TEST(GroupTools, SumsEveryProcessAndKeepsTheFiveBiggest) {
    const auto& all = KnownTools::all();
    const KnownTool agent = all[0], browser = all[35];
    std::vector<std::pair<Program, KnownTool>> input;
    // Memory grows with the pid, from 0.1 GB for 100 to 0.7 GB for 106, so the order of the
    // biggest five is known.
    for (int i = 0; i < 7; ++i)
        input.push_back({Program{100 + i, "node", 0.1 * (i + 1), 1, std::nullopt, false}, agent});
    input.push_back({Program{200, "chrome", 5, 10, std::nullopt, true}, browser});
    auto rows = groupTools(input);
    ASSERT_EQ(rows.size(), 2u);
    // Chrome was added last but leads the rows, with 5 GB against 2.8 GB.
    EXPECT_EQ(rows[0].name, "Chrome");
    EXPECT_EQ(rows[1].name, "Claude Code");
    EXPECT_EQ(rows[1].kind, ToolKind::agent);
    EXPECT_EQ(rows[1].processes, 7);
    // 0.1 × (1 + 2 + ... + 7) = 2.8: the total covers all seven processes, also the two smallest
    // that are left out of top. Adding such fractions isn't exact, hence the tolerance.
    EXPECT_NEAR(rows[1].gb, 2.8, 1e-9);
    EXPECT_NEAR(rows[1].cpuPercent, 7, 1e-9);
    ASSERT_EQ(rows[1].top.size(), 5u);
    EXPECT_EQ(rows[1].top[0].pid, 106);
    EXPECT_EQ(rows[1].top[4].pid, 102);
    EXPECT_TRUE(groupTools({}).empty());
}

// The since map holds a start time only for tools that are idle now. Being busy or missing from
// one update removes the entry, so the next idle time counts from zero.
TEST(ToolIdle, IdleTimeRunsWhileTheToolStaysIdleAndPresent) {
    ToolIdle idle;
    auto row = [](const std::string& name, double cpu) { return ToolUsage{name, ToolKind::agent, 1, 1, cpu, 0, {}}; };
    Date t{1'700'000'000};
    auto r = idle.update({row("A", 1), row("B", 2)}, 2, t);
    EXPECT_EQ(r[0].idleSeconds, 0);  // idle from now
    EXPECT_EQ(r[1].idleSeconds, 0);  // at the threshold counts as busy
    EXPECT_EQ(idle.since.count("B"), 0u);
    // A has been idle since t. B has only just dropped below the threshold of 2, so its time
    // starts at this update.
    r = idle.update({row("A", 0.5), row("B", 1)}, 2, t + 60);
    EXPECT_EQ(r[0].idleSeconds, 60);
    EXPECT_EQ(r[1].idleSeconds, 0);
    r = idle.update({row("B", 1)}, 2, t + 120);  // A missing once
    // With A gone, B is the first row; it has been idle since t + 60.
    EXPECT_EQ(r[0].idleSeconds, 60);
    EXPECT_EQ(idle.since.count("A"), 0u);
    r = idle.update({row("A", 0), row("B", 5)}, 2, t + 180);
    EXPECT_EQ(r[0].idleSeconds, 0);  // starts again
    EXPECT_EQ(r[1].idleSeconds, 0);
    EXPECT_EQ(idle.since.count("B"), 0u);
}

TEST(ToolUsage, JsonFormRequiresEveryKey) {
    ToolUsage t{
        "Ollama", ToolKind::aiServer, 2, 6.5, 3, 120, {Program{14, "ollama", 6, 3, std::string("launchd"), false}}};
    json j = t;
    EXPECT_EQ(j["kind"], "aiServer");
    EXPECT_EQ(decodeJSON<ToolUsage>(j), t);
    const json full = j;
    for (const auto& [key, _] : full.items()) {
        // Each round removes one key from a fresh copy, so exactly one is missing and the object
        // being looped over stays unchanged.
        json k = full;
        k.erase(key);
        EXPECT_FALSE(decodeJSON<ToolUsage>(k)) << key;
    }
    // A kind that isn't known makes the whole value fail; it is not replaced by a default.
    j["kind"] = "server";
    EXPECT_FALSE(decodeJSON<ToolUsage>(j));
}

TEST(Program, JsonFormEqualityAndHash) {
    Program p{42, "node (server.js)", 1.5, 120, std::nullopt, false};
    json j = p;
    // Without a starter the key is left out. Reading accepts both a missing key and null as no
    // starter.
    EXPECT_FALSE(j.contains("startedBy"));
    EXPECT_EQ(decodeJSON<Program>(j), p);
    j["startedBy"] = nullptr;
    EXPECT_EQ(decodeJSON<Program>(j), p);
    json noApp = json(p);
    noApp.erase("isApp");
    EXPECT_FALSE(decodeJSON<Program>(noApp));
    json mistyped = json(p);
    // The number 1 is not taken for true.
    mistyped["isApp"] = 1;
    EXPECT_FALSE(decodeJSON<Program>(mistyped));

    Program q = p;
    q.startedBy = "zsh \u2190 login";
    EXPECT_EQ(decodeJSON<Program>(json(q)), q);
    EXPECT_NE(p, q);
    Program r = p;
    r.gb = 2;
    EXPECT_NE(p, r);
    // The id stays the same when the memory use changes, though the two values are not equal.
    EXPECT_EQ(p.id(), r.id());
    std::unordered_set<Program> set{p, q, r, p};
    // The second p is dropped as a duplicate. That needs equal values to have equal hashes, which
    // the next line checks on a copy.
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(std::hash<Program>{}(p), std::hash<Program>{}(Program(p)));
}
