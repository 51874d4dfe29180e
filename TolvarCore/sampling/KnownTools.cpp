/*
 * Recognises developer tools among running processes and sums what each tool uses. A process's
 * name and path are matched against an ordered table, the resulting program and tool pairs are
 * grouped into one row per tool, and ToolIdle then fills in how long each row has been idle. The
 * tool's name is the key throughout: it joins processes into rows, links a row to its idle start
 * and singles out one agent among apps. The table does not change after its first use, while
 * ToolIdle carries state from one round to the next.
 */
#include "sampling/KnownTools.hpp"

#include <algorithm>
#include <cstring>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"

namespace tolvar {

// The single list of texts behind both rawValue and toolKind, so the two directions cannot drift
// apart. A new kind needs an entry here as well as in label and policy.
TOLVAR_ENUM_TEXTS(ToolKind, {ToolKind::agent, "agent"}, {ToolKind::aiServer, "aiServer"}, {ToolKind::editor, "editor"},
                  {ToolKind::browser, "browser"})

std::string_view rawValue(ToolKind kind) { return enumText(kind); }

std::optional<ToolKind> toolKind(std::string_view raw) { return enumFromText<ToolKind>(raw); }

std::string_view label(ToolKind kind) {
    switch (kind) {
        case ToolKind::agent: return "Coding agents";
        case ToolKind::aiServer: return "Local AI servers";
        case ToolKind::editor: return "Editors";
        case ToolKind::browser: return "Browsers";
    }
    // Reached only by a value outside the four kinds. The switch has no default, so a compiler can
    // warn when a new kind is left out.
    return {};
}

// Wording only: changing a text here changes what people read, not which processes get stopped.
std::string_view policy(ToolKind kind) {
    switch (kind) {
        case ToolKind::agent: return "Never stopped by Tolvar: a session may be mid-task.";
        case ToolKind::aiServer:
            return "May be stopped when idle and memory is tight. Written to STOPPED-BY-TOLVAR.md.";
        case ToolKind::editor: return "Never stopped by Tolvar: it may hold unsaved work.";
        case ToolKind::browser: return "Never stopped by Tolvar. Closing tabs frees memory.";
    }
    return {};
}

// Fragments and names cover where each tool lives on a Mac (its bundle) and on Linux (its
// install folder under /opt or /usr/share, its program's name).
const std::vector<KnownTool>& KnownTools::all() {
    using K = ToolKind;
    // Order matters, as the first match wins. A path with both "/claude.app/" and "claude-code/"
    // is Claude Code, a "llama-server" inside an "ollama" folder is Ollama, and "mlx_whisper" is
    // MLX rather than Whisper. Fragments and names must be lower-case, because they are compared
    // with lower-cased text. A leading "(" catches a name such as "node (codex)".
    static const std::vector<KnownTool> tools{
        {"Claude Code",
         K::agent,
         {"claude-code/", "(claude-code", "/.local/share/claude/", "/.claude/local/", "/bin/claude"},
         {}},
        {"Claude app", K::agent, {"/claude.app/"}, {}},
        {"Codex", K::agent, {"@openai/codex", "/codex.app/", "/.codex/", "(codex"}, {"codex"}},
        {"Cursor", K::agent, {"/cursor.app/", "/.cursor/"}, {"cursor", "cursor-agent"}},
        {"Grok", K::agent, {"/grok bot.app/", "/grok.app/", "grok-cli", "(grok"}, {"grok"}},
        {"Gemini CLI", K::agent, {"gemini-cli", "@google/gemini", "(gemini"}, {"gemini"}},
        {"Aider", K::agent, {"aider"}, {}},
        {"Windsurf", K::agent, {"windsurf"}, {}},
        {"GitHub Copilot", K::agent, {"@github/copilot", "copilot-cli"}, {"copilot"}},
        {"OpenCode", K::agent, {"opencode"}, {}},
        {"Ollama", K::aiServer, {"ollama"}, {}},
        {"LM Studio", K::aiServer, {"lm studio", "lmstudio"}, {"lms"}},
        {"llama.cpp", K::aiServer, {"llama-server", "llama-cli", "llama.cpp", "llamafile"}, {}},
        {"vLLM", K::aiServer, {"vllm"}, {}},
        {"MLX", K::aiServer, {"mlx_lm", "mlx-lm", "mlx_vlm", "mlx_whisper"}, {}},
        {"ComfyUI", K::aiServer, {"comfyui"}, {}},
        {"ACE-Step", K::aiServer, {"acestep", "ace-step", "ace_step"}, {}},
        {"Jan", K::aiServer, {"/jan.app/"}, {}},
        {"LocalAI", K::aiServer, {"local-ai", "localai"}, {}},
        {"KoboldCpp", K::aiServer, {"koboldcpp"}, {}},
        {"GPT4All", K::aiServer, {"gpt4all"}, {}},
        {"Whisper", K::aiServer, {"whisper"}, {}},
        {"Kokoro", K::aiServer, {"kokoro"}, {}},
        {"Stable Diffusion", K::aiServer, {"stable-diffusion", "invokeai", "diffusionbee", "draw things"}, {}},
        {"IntelliJ IDEA", K::editor, {"intellij", "/idea-ic", "/idea-iu"}, {"idea"}},
        {"Android Studio", K::editor, {"android studio", "android-studio"}, {}},
        {"PyCharm", K::editor, {"pycharm"}, {}},
        {"WebStorm", K::editor, {"webstorm"}, {}},
        {"GoLand", K::editor, {"goland"}, {}},
        {"CLion", K::editor, {"clion"}, {}},
        {"Rider", K::editor, {"/rider.app/", "/rider/bin/"}, {"rider"}},
        {"Xcode", K::editor, {"/xcode.app/", "/xcode-beta.app/"}, {}},
        {"VS Code",
         K::editor,
         {"visual studio code", "/usr/share/code/", "vscodium"},
         {"code", "code-insiders", "codium"}},
        {"Zed", K::editor, {"/zed.app/"}, {"zed-editor", "zeditor"}},
        {"Sublime Text", K::editor, {"sublime text", "sublime_text"}, {"subl"}},
        {"Chrome", K::browser, {"google chrome", "/opt/google/chrome/"}, {"google-chrome", "google-chrome-stable"}},
        {"Safari", K::browser, {"/safari.app/"}, {}},
        {"Arc", K::browser, {"/arc.app/"}, {}},
        {"Firefox", K::browser, {"firefox"}, {}},
        {"Edge", K::browser, {"microsoft edge", "/opt/microsoft/msedge/"}, {"msedge", "microsoft-edge"}},
        {"Brave", K::browser, {"brave browser", "/opt/brave.com/brave/"}, {"brave", "brave-browser"}},
    };
    return tools;
}

std::optional<std::size_t> KnownTools::find(std::string_view haystack, std::string_view needle) {
    // An empty needle would otherwise be found at offset 0 of every text and so count as a match.
    if (needle.empty() || needle.size() > haystack.size()) return std::nullopt;
    auto at = haystack.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    return at;
}

// Compares in two ways: fragments anywhere in the name or path, and whole program names against
// the path's last component or the name's first part. The pointer leads into the static table, so
// it stays valid and must not be freed.
const KnownTool* KnownTools::identifyRef(std::string_view name, std::string_view path) {
    std::string haystack = lowercased(name);
    // Keeps the end of the name and the start of the path apart. No fragment contains "|", so none
    // can match across the join.
    haystack += " | ";
    haystack += lowercased(path);
    const std::string file = lowercased(lastComponent(path));
    std::string_view nameView = name;
    // Drops a note in brackets: "codex (node)" becomes "codex", which then equals an exact name
    // even when the executable is node.
    if (auto cut = find(nameView, " (")) nameView = nameView.substr(0, *cut);
    // A cut inside a multi-byte character is repaired, never kept as broken bytes.
    const std::string base = lowercased(decodeUTF8Lossy(nameView));

    // The tool's place in the table counts before the kind of match: a program "code" under
    // "/.codex/" is Codex by its fragment, although VS Code lists "code" as an exact name further
    // down.
    for (const auto& tool : all()) {
        for (const auto& e : tool.exact)
            if (e == file || e == base) return &tool;
        for (const auto& fragment : tool.contains)
            if (find(haystack, fragment)) return &tool;
    }
    return nullptr;
}

std::optional<KnownTool> KnownTools::identify(std::string_view name, std::string_view path) {
    if (const KnownTool* tool = identifyRef(name, path)) return *tool;
    return std::nullopt;
}

// An agent's process counts when it is not an app, such as a command-line "codex". Of the agents
// that are apps only Claude Code counts, and it is recognised by its name, so renaming its row in
// the table would change this answer.
bool isSessionProcess(const KnownTool* tool, bool isApp) {
    if (!tool || tool->kind != ToolKind::agent) return false;
    return !isApp || tool->name == "Claude Code";
}

bool isSessionProcess(const std::optional<KnownTool>& tool, bool isApp) {
    // The pointer refers to the caller's optional and is used only during this call.
    return isSessionProcess(tool ? &*tool : nullptr, isApp);
}

void to_json(json& j, const ToolUsage& t) { writeFields(j, t); }
void from_json(const json& j, ToolUsage& t) { readFields(j, t); }

// Expects one pair per process. The idle time stays 0 here, to be filled by ToolIdle::update.
std::vector<ToolUsage> groupTools(const std::vector<std::pair<Program, KnownTool>>& programs) {
    std::vector<ToolUsage> rows;  // in first-seen order
    for (const auto& [program, tool] : programs) {
        const std::string& name = tool.name;  // clang before 16 cannot capture a structured binding
        auto row = std::find_if(rows.begin(), rows.end(), [&](const ToolUsage& r) { return r.name == name; });
        if (row == rows.end()) {
            rows.push_back(ToolUsage{tool.name, tool.kind, 0, 0, 0, 0, {}});
            // push_back may move the rows to new storage, so the iterator is taken afresh.
            row = rows.end() - 1;
        }
        row->processes += 1;
        row->gb += program.gb;
        row->cpuPercent += program.cpuPercent;
        // Every program is kept for now, as the biggest are known only once all have been seen.
        row->top.push_back(program);
    }
    for (auto& row : rows) {
        std::stable_sort(row.top.begin(), row.top.end(),
                         [](const Program& a, const Program& b) { return a.gb > b.gb; });
        // Only the list is cut. With seven processes the row still counts seven and sums the
        // memory of all of them, but shows the five biggest.
        if (row.top.size() > 5) row.top.resize(5);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const ToolUsage& a, const ToolUsage& b) { return a.gb > b.gb; });
    return rows;
}

// Call it once per round with all the rows of that round, since a tool missing from them loses its
// idle start. The rows come back in the same order with idleSeconds set.
std::vector<ToolUsage> ToolIdle::update(std::vector<ToolUsage> rows, double idleCPUPercent, Date now) {
    for (auto it = since.begin(); it != since.end();) {
        bool present = std::any_of(rows.begin(), rows.end(), [&](const ToolUsage& r) { return r.name == it->first; });
        // Forgets tools that are gone, so one that comes back starts from zero. erase returns the
        // next valid iterator; stepping on from the erased one would be undefined.
        it = present ? std::next(it) : since.erase(it);
    }
    for (auto& row : rows) {
        // Strictly below: a tool exactly at the limit counts as busy.
        if (row.cpuPercent < idleCPUPercent) {
            // emplace leaves an existing entry alone, which keeps the first idle moment. A tool
            // first idle at 100 s gets 0 then, and 30 when it is still idle at 130 s.
            auto [entry, _] = since.emplace(row.name, now);
            row.idleSeconds = now - entry->second;
        } else {
            // One busy round ends the stretch; the next idle round starts a new one.
            since.erase(row.name);
            row.idleSeconds = 0;
        }
    }
    return rows;
}

}  // namespace tolvar
