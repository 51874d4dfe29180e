/*
 * Builds a list of start commands from what lies in a project folder. find drives it: it reads
 * Procfile and package.json and hands their bytes to fromProcfile and fromPackageJSON, then adds
 * entries for compose files and other well-known files on their presence alone. The two parsers
 * work on bytes without touching the disk. Nothing merges duplicates between sources, and the
 * order of the steps in find is the order of the result.
 */
#include "services/ProjectScripts.hpp"

#include <algorithm>
#include <optional>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"
#include "platform/PathNames.hpp"

namespace tolvar {

// For a script dev run with npm this is "dev|npm run dev". The source is not part of it, so two
// files proposing the same name and command give the same id.
std::string ProjectScript::id() const { return name + "|" + joined(command, " "); }

namespace {

// Lines split at every line break Unicode names (LF, CR, CR LF, VT, FF, NEL, LS, PS), empty
// ones left out.
std::vector<std::string_view> lines(std::string_view text) {
    // The pieces are views into text, so the caller's bytes must outlive the result.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    std::size_t i = 0;
    auto cut = [&](std::size_t end, std::size_t breakSize) {
        if (end > start) out.push_back(text.substr(start, end - start));
        i = end + breakSize;
        start = i;
    };
    while (i < text.size()) {
        // Compared as unsigned: where char is signed, a byte such as 0xC2 would be negative and
        // never match. NEL is C2 85 in UTF-8, LS and PS are E2 80 A8 and E2 80 A9; the size checks
        // keep the look-ahead inside the text.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            cut(i, 2);
        else if (c == '\n' || c == '\r' || c == 0x0B || c == 0x0C)
            cut(i, 1);
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
            cut(i, 2);
        else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            cut(i, 3);
        else
            ++i;
    }
    if (text.size() > start) out.push_back(text.substr(start));
    return out;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The text before the first colon, colons at the very start skipped; none for colons only.
std::optional<std::string_view> firstSegment(std::string_view key) {
    // ":dev:api" gives "dev"; a key without a colon comes back whole, because substr accepts npos
    // as a length.
    std::size_t start = key.find_first_not_of(':');
    if (start == std::string_view::npos) return std::nullopt;
    key.remove_prefix(start);
    return key.substr(0, key.find(':'));
}

// An item of that name (a file, a folder, even a dangling link) directly in the folder.
bool present(const std::string& folder, const std::string& name) { return fileExists(joinPath(folder, name)); }

}  // namespace

const std::vector<ProjectScripts::Example>& ProjectScripts::examples() {
    static const std::vector<Example> list{
        {"Cloudflare tunnel", "My tunnel", "cloudflared tunnel run my-tunnel"},
        {"ngrok", "ngrok", "ngrok http 3000"},
        {"Tailscale Funnel", "Funnel", "tailscale funnel 3000"},
        {"Static folder", "Files", "python3 -m http.server 8000"},
        {"Redis", "Redis", "redis-server"},
        {"Background job", "Worker", "npm run worker"},
    };
    return list;
}

const std::vector<std::string>& ProjectScripts::runnable() {
    // The position in this list is also the rank fromPackageJSON sorts by, so moving a name
    // reorders the proposals.
    static const std::vector<std::string> names{"dev",   "start",  "serve", "server", "preview",
                                                "watch", "worker", "queue", "api",    "web"};
    return names;
}

std::vector<ProjectScript> ProjectScripts::fromProcfile(std::string_view bytes) {
    std::vector<ProjectScript> out;
    // Lossy decoding alters only bytes that are not valid UTF-8, so any difference rejects the
    // whole file, not just one line.
    if (decodeUTF8Lossy(bytes) != bytes) return out;
    for (std::string_view line : lines(bytes)) {
        std::size_t start = line.find_first_not_of(':');
        if (start == std::string_view::npos) continue;
        line.remove_prefix(start);
        std::size_t colon = line.find(':');
        // Later colons belong to the command: "web: serve --bind :8080" gives the name web and the
        // command "serve --bind :8080".
        if (colon == std::string_view::npos) continue;
        std::string_view name = trimSpacesAndTabs(line.substr(0, colon));
        std::string_view command = trimSpacesAndTabs(line.substr(colon + 1));
        if (name.starts_with('#') || command.empty()) continue;
        // The command stays a single argument to sh -c, so pipes, variables and quotes in it are
        // left to the shell.
        out.push_back(ProjectScript{std::string(name), {"/bin/sh", "-c", std::string(command)}, "Procfile"});
    }
    return out;
}

std::vector<ProjectScript> ProjectScripts::fromPackageJSON(std::string_view bytes, const std::string& runner) {
    auto document = parseJSON(bytes);
    if (!document || !document->is_object()) return {};
    auto scripts = document->find("scripts");
    if (scripts == document->end() || !scripts->is_object()) return {};
    const auto& names = runnable();
    std::vector<std::pair<std::size_t, std::string>> picked;
    for (const auto& [key, value] : scripts->items()) {
        // One value that is not a text discards everything, scripts already picked included.
        if (!value.is_string()) return {};
        auto segment = firstSegment(key);
        if (!segment) continue;
        auto at = std::find(names.begin(), names.end(), *segment);
        if (at != names.end()) picked.emplace_back(static_cast<std::size_t>(at - names.begin()), key);
    }
    // With the keys start, dev:web and dev, the pairs (1, start), (0, dev:web) and (0, dev) come
    // out as dev, dev:web, start.
    std::sort(picked.begin(), picked.end());  // by place in the list, then by key (bytes: code points)
    std::vector<ProjectScript> out;
    for (const auto& [place, key] : picked) {
        std::vector<std::string> command =
            runner == "npm" ? std::vector<std::string>{"npm", "run", key} : std::vector<std::string>{runner, key};
        out.push_back(ProjectScript{key, std::move(command), "package.json"});
    }
    return out;
}

std::vector<ProjectScript> ProjectScripts::find(const std::string& folder) {
    std::vector<ProjectScript> out;
    auto add = [&out](std::vector<ProjectScript> more) { out.insert(out.end(), more.begin(), more.end()); };

    if (auto bytes = readFile(joinPath(folder, "Procfile"))) add(fromProcfile(*bytes));

    if (auto bytes = readFile(joinPath(folder, "package.json"))) {
        // When several lock files lie in the folder, pnpm wins over yarn and yarn over bun; npm
        // remains when there is none.
        std::string runner = "npm";
        if (present(folder, "pnpm-lock.yaml"))
            runner = "pnpm";
        else if (present(folder, "yarn.lock"))
            runner = "yarn";
        else if (present(folder, "bun.lockb") || present(folder, "bun.lock"))
            runner = "bun";
        add(fromPackageJSON(*bytes, runner));
    }

    for (const char* compose : {"compose.yaml", "compose.yml", "docker-compose.yml", "docker-compose.yaml"}) {
        if (!present(folder, compose)) continue;
        out.push_back(ProjectScript{"Docker Compose", {"docker", "compose", "-f", compose, "up"}, compose});
        break;
    }

    struct Fixed {
        const char* file;
        ProjectScript script;
    };
    // Commands such as bin/dev and manage.py are relative, so they work only with the project
    // folder as working directory. Several entries can match one folder, and each match is added.
    static const std::vector<Fixed> fixed{
        {"bin/dev", {"bin/dev", {"bin/dev"}, "bin/dev"}},
        {"manage.py", {"Django", {"python3", "manage.py", "runserver"}, "manage.py"}},
        {"mix.exs", {"Phoenix", {"mix", "phx.server"}, "mix.exs"}},
        {"Cargo.toml", {"cargo run", {"cargo", "run"}, "Cargo.toml"}},
        {"go.mod", {"go run", {"go", "run", "."}, "go.mod"}},
    };
    for (const auto& f : fixed)
        if (present(folder, f.file)) out.push_back(f.script);
    return out;
}

}  // namespace tolvar
