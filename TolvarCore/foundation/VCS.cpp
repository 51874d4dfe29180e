/*
 * Answers questions about a working copy by running git, hg or svn and turning their output into
 * plain values. Finding a copy asks git first and then looks for marker folders, while facts and
 * untracked branch on the system they are given. Commands for hg and svn go through run and
 * runText, which turn git away; git has its own helpers and, in gitUntracked, an optional store of
 * earlier answers. That method works in two passes, first the ignore rules and then git's status
 * for the folders still open, both filling one set of ignored entries. A command that fails ends
 * as an empty value, so callers can't tell it from a clean or empty answer.
 */
#include "foundation/VCS.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "foundation/GitStamps.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"
#include "platform/DirectoryWalker.hpp"
#include "platform/PathNames.hpp"
#include "platform/ProcessRunner.hpp"
#include "platform/ProgramLocator.hpp"

namespace tolvar {

namespace fs = std::filesystem;

TOLVAR_ENUM_TEXTS(VCS::Value, {VCS::git, "git"}, {VCS::hg, "hg"}, {VCS::svn, "svn"});

// The cast picks the overload for the enum; passing v itself would call this same function again
// without end.
void to_json(nlohmann::json& j, const VCS& v) { to_json(j, static_cast<VCS::Value>(v)); }

void from_json(const nlohmann::json& j, VCS& v) {
    VCS::Value value;
    from_json(j, value);
    v = value;
}

namespace {

constexpr double gitLimit = 60;
constexpr double gitIgnoreCheckLimit = 30;
// A folder with more folders inside is not stamped: walking them would cost what git costs.
constexpr std::size_t treeStampFolders = 5'000;
constexpr double toolLimit = 20;
constexpr double pathQueryLimit = 30;
constexpr size_t batchSize = 200;

const char* const toolFolders[] = {"/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin", "/usr/bin"};

// Absolute and with "." and ".." taken out by the text alone, no trailing slash.
std::string standardized(const std::string& path) {
    fs::path p(path);
    if (!p.is_absolute()) {
        // If the current folder can't be read, current_path gives an empty path and the text stays
        // relative; marker still ends then, because its walk also stops at an empty parent.
        std::error_code ec;
        p = fs::current_path(ec) / p;
    }
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Symbolic links resolved in the part of the path that exists; the rest as written.
std::string resolved(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::path(path), ec);
    std::string s = ec ? path : p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string trimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

std::vector<std::string> nonEmptyLines(std::string_view text) {
    std::vector<std::string> lines;
    for (auto& line : splitLines(text))
        if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

// No answer counts as 0, the same as a working copy without changes.
int countLines(const std::optional<std::string>& answer) {
    return answer ? static_cast<int>(nonEmptyLines(*answer).size()) : 0;
}

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

template <class F>
void inBatches(const std::vector<std::string>& items, F&& each) {
    // Keeps each command line to a bounded number of paths: 450 items go out as 200, 200 and 50. A
    // callback that returns false stops the batches after it.
    for (size_t i = 0; i < items.size(); i += batchSize) {
        std::vector<std::string> batch(items.begin() + static_cast<long>(i),
                                       items.begin() + static_cast<long>(std::min(items.size(), i + batchSize)));
        if (!each(batch)) return;
    }
}

// A file inside the folder whose name git prints as it is (so that check-ignore's answer can be
// matched), found by a short walk in name order that never enters another repository; none when
// the first folders hold none.
std::optional<std::string> witnessIn(const std::string& root, const std::string& folder) {
    constexpr int maxFolders = 32;
    // The test covers the whole path and not just the file name, so a folder with a space in its
    // own name never yields a witness.
    auto plain = [](const std::string& path) {
        return std::all_of(path.begin(), path.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                   c == '-' || c == '+' || c == '@' || c == '/';
        });
    };
    DirectoryWalker walker;
    std::vector<std::string> due{folder};
    // Folders skipped as repositories count towards the limit too, so the walk ends after 32
    // listings whatever it meets.
    for (int visited = 0; !due.empty() && visited < maxFolders; ++visited) {
        const std::string at = std::move(due.back());
        due.pop_back();
        std::vector<std::string> files, inner;
        bool repository = false;
        walker.list(joinPath(root, at), [&](int, const DirectoryWalker::Entry& e) {
            if (e.name == ".git") repository = true;
            if (e.kind == DirectoryWalker::Kind::file) files.emplace_back(e.name);
            if (e.kind == DirectoryWalker::Kind::folder) inner.emplace_back(e.name);
        });
        // This must wait until the listing is complete, since ".git" may come after files that
        // were already collected. Those files belong to the inner repository and say nothing about
        // this one's rules.
        if (repository) continue;
        std::sort(files.begin(), files.end());
        for (const auto& f : files)
            if (std::string path = at + "/" + f; plain(path)) return path;
        // The list of due folders is taken from its end, so pushing the names in descending order
        // makes the walk visit them in ascending order. The same tree therefore gives the same
        // witness each time.
        std::sort(inner.begin(), inner.end(), std::greater<>());
        for (auto& name : inner) due.push_back(at + "/" + name);
    }
    return std::nullopt;
}

// Asks hg for the tracked files under all the paths at once and returns the paths under which it
// lists none. The first command only checks that hg works at this root; without it, a missing tool
// or a wrong root could not be told from an empty listing.
std::set<std::string> hgUntracked(const std::vector<std::string>& paths, const std::string& root) {
    if (!VCS::runText({"--cwd", root, "root"}, VCS::hg, toolLimit)) return {};
    std::vector<std::string> relative;
    relative.reserve(paths.size());
    for (const auto& p : paths) relative.push_back(startsWith(p, root + "/") ? p.substr(root.size() + 1) : p);

    // "path:" makes hg read each one as a literal path, never as an option or a pattern.
    std::vector<std::string> args{"--cwd", root, "files", "--"};
    for (const auto& r : relative) args.push_back("path:" + r);
    auto answer = VCS::run(args, VCS::hg, pathQueryLimit);
    // hg files ends with status 1 when nothing matches, which here means that none of the paths
    // holds a tracked file. Any other failure must give the empty set, or every path would be
    // reported as untracked.
    if (!answer || (answer->second != 0 && answer->second != 1)) return {};

    std::vector<std::string> keptFiles;
    for (const auto& line : splitLines(answer->first)) keptFiles.push_back(trimBlanks(line));
    std::set<std::string> result;
    for (size_t i = 0; i < paths.size(); ++i) {
        // The slash keeps a tracked "builder/x" from counting as content of "build".
        std::string folder = relative[i] + "/";
        bool kept = false;
        for (const auto& f : keptFiles)
            if (startsWith(f, folder)) {
                kept = true;
                break;
            }
        if (!kept) result.insert(paths[i]);
    }
    return result;
}

// Asks for the status of the paths themselves, without going into them, and picks those marked "?"
// (not versioned) or "I" (ignored). A path is reported only when svn prints it back spelled as it
// was given, because the names are compared as text.
std::set<std::string> svnUntracked(const std::vector<std::string>& paths, const std::string& root) {
    if (!VCS::runText({"info", "--show-item", "wc-root", "--", root}, VCS::svn, toolLimit)) return {};
    std::vector<std::string> args{"status", "--depth=empty", "--no-ignore", "--"};
    args.insert(args.end(), paths.begin(), paths.end());
    auto answer = VCS::runText(args, VCS::svn, pathQueryLimit);
    if (!answer) return {};

    std::set<std::string> named;
    for (const auto& line : splitLines(*answer)) {
        if (line.empty() || (line[0] != '?' && line[0] != 'I')) continue;
        // The first eight characters are the status columns.
        std::string name = line.size() > 8 ? trimBlanks(std::string_view(line).substr(8)) : std::string();
        if (!name.empty()) named.insert(std::move(name));
    }
    std::set<std::string> result;
    for (const auto& p : paths)
        if (named.count(p)) result.insert(p);
    return result;
}

}  // namespace

std::string_view VCS::text() const { return enumText(value_); }

std::optional<VCS> VCS::fromText(std::string_view text) {
    if (auto v = enumFromText<Value>(text)) return VCS(*v);
    return std::nullopt;
}

std::string_view VCS::markerName() const {
    switch (value_) {
        case git: return ".git";
        case hg: return ".hg";
        case svn: return ".svn";
    }
    return {};
}

std::optional<std::string> VCS::tool() const {
    std::string name(text());
    std::vector<std::string> candidates;
    for (const char* folder : toolFolders) candidates.push_back(std::string(folder) + "/" + name);
    return ProgramLocator::locate(name, candidates);
}

const EnvironmentMap& VCS::gitEnvironment() {
    static const EnvironmentMap environment = withGitVariables(ProcessRunner::currentEnvironment());
    return environment;
}

std::optional<std::pair<std::string, int>> VCS::run(const std::vector<std::string>& arguments, VCS vcs, double limit) {
    if (vcs == git) return std::nullopt;
    auto program = vcs.tool();
    if (!program) return std::nullopt;
    auto result = runTool(*program, arguments, std::nullopt, limit);
    if (!result) return std::nullopt;
    return std::pair{decodeUTF8Lossy(result->out), static_cast<int>(result->status)};
}

std::optional<std::string> VCS::runText(const std::vector<std::string>& arguments, VCS vcs, double limit) {
    auto answer = run(arguments, vcs, limit);
    if (!answer || answer->second != 0) return std::nullopt;
    return std::move(answer->first);
}

std::optional<VCS::Location> VCS::find(const std::string& path) {
    auto top = runGit(path, {"rev-parse", "--show-toplevel"}, gitLimit);
    // Git's answer wins even when another system's copy lies nearer: for an hg folder inside a git
    // working tree, the git root is returned. The markers are looked at only when git gives
    // nothing.
    if (top && !top->empty()) return Location{git, *top};
    return marker(path, std::nullopt);
}

std::optional<VCS::Location> VCS::marker(const std::string& above, const std::optional<std::string>& limit) {
    std::string current = standardized(above);
    std::optional<std::string> stop;
    if (limit) stop = standardized(*limit);
    if (current == "/") return std::nullopt;
    for (;;) {
        for (VCS vcs : {VCS(git), VCS(hg), VCS(svn)}) {
            std::error_code ec;
            auto status = fs::status(fs::path(current) / std::string(vcs.markerName()), ec);
            if (ec || !fs::exists(status)) continue;
            // A worktree's or submodule's ".git" is a file naming the real repository.
            if (fs::is_directory(status) || vcs == git) return Location{vcs, current};
        }
        // Tested after the markers, so the limit folder itself is still searched: from /a/b/c with
        // limit /a/b, both folders are checked and /a is not. A limit that is not at or above the
        // start never matches, and the walk then goes on up to the root.
        if (stop && current == *stop) return std::nullopt;
        current = fs::path(current).parent_path().string();
        if (current.empty() || current == "/") return std::nullopt;
    }
}

std::optional<std::string> VCS::svnBranch(std::string_view relativeURL) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The bound includes the size itself; the last round sets start to size + 1, which ends the
    // loop. Empty parts from doubled or trailing slashes are dropped.
    while (start <= relativeURL.size()) {
        size_t slash = relativeURL.find('/', start);
        if (slash == std::string_view::npos) slash = relativeURL.size();
        if (slash > start) parts.emplace_back(relativeURL.substr(start, slash - start));
        start = slash + 1;
    }
    if (parts.empty()) return std::nullopt;
    // A "trunk" part anywhere wins over the other words. Without one, the part after "branches" or
    // else "tags" is the name: "^/project/branches/topic" splits into "^", "project", "branches"
    // and "topic", and gives "topic".
    for (const auto& p : parts)
        if (p == "trunk") return std::string("trunk");
    for (const char* word : {"branches", "tags"}) {
        for (size_t i = 0; i < parts.size(); ++i) {
            if (parts[i] != word) continue;
            if (i + 1 < parts.size()) return parts[i + 1];
            // The word is the last part, so no name follows it; the search moves on to the next
            // word and in the end falls back to the last part.
            break;
        }
    }
    // The repository root has no branch name; facts turns this empty text into an absent branch.
    if (parts.back() == "^") return std::string();
    return parts.back();
}

// The count of uncommitted changes differs by system: git's includes untracked files, while the hg
// and svn options leave them out. Each command fails on its own, so one missing answer leaves the
// other facts in place.
VCS::Facts VCS::facts(VCS vcs, const std::string& root, Date since) {
    Facts facts;
    std::string sinceText = isoDate(since);
    switch (static_cast<Value>(vcs)) {
        case git: {
            // On a detached HEAD git prints "HEAD" here, and that text becomes the branch.
            facts.branch = nonEmpty(runGit(root, {"rev-parse", "--abbrev-ref", "HEAD"}, gitLimit));
            if (auto log = runGit(root, {"log", "--since=" + sinceText, "--format=%s", "--max-count=30"}, gitLimit))
                facts.commits = nonEmptyLines(*log);
            facts.uncommitted = countLines(runGit(root, {"status", "--porcelain"}, gitLimit));
            break;
        }
        case hg: {
            if (auto b = runText({"--cwd", root, "branch"}, hg, toolLimit)) facts.branch = nonEmpty(trimmed(*b));
            // The template ends in a backslash and an n, which hg turns into a line end.
            if (auto log = runText({"--cwd", root, "log", "-d", ">" + sinceText.substr(0, 10), "-l", "30", "--template",
                                    "{desc|firstline}\\n"},
                                   hg, toolLimit))
                facts.commits = nonEmptyLines(*log);
            facts.uncommitted = countLines(runText({"--cwd", root, "status", "-mard"}, hg, toolLimit));
            break;
        }
        case svn: {
            // No log is asked of svn, so commits stays empty for it.
            if (auto url = runText({"info", "--show-item", "relative-url", "--", root}, svn, toolLimit))
                facts.branch = nonEmpty(svnBranch(trimmed(*url)));
            facts.uncommitted = countLines(runText({"status", "-q", "--", root}, svn, toolLimit));
            break;
        }
    }
    return facts;
}

std::set<std::string> VCS::untracked(const std::vector<std::string>& paths, VCS vcs, const std::string& root) {
    if (paths.empty()) return {};
    switch (static_cast<Value>(vcs)) {
        case git: return gitUntracked(paths, root);
        case hg: return hgUntracked(paths, root);
        case svn: return svnUntracked(paths, root);
    }
    return {};
}

// Resolves the root and the paths so that symbolic links don't hide that one lies in the other,
// then works on paths relative to the root and maps back to the spelling given. The ignore rules
// are asked first; only folders they leave open go to the status pass. A failure in the first pass
// empties the whole result, while one in the second only loses that batch's additions.
std::set<std::string> VCS::gitUntracked(const std::vector<std::string>& paths, const std::string& root,
                                        GitAnswers* answers) {
    const std::string resolvedRoot = resolved(root);
    const std::string prefix = resolvedRoot + "/";
    // Relative form -> the path as given; the later of two with the same form wins.
    std::map<std::string, std::string> byRelative;
    for (const auto& given : paths) {
        std::string r = resolved(given);
        // The prefix ends in a slash, so for root /repo the path /repo/build becomes "build",
        // while /repo itself and /repo2/x are left out.
        if (r.size() > prefix.size() && startsWith(r, prefix)) byRelative[r.substr(prefix.size())] = given;
    }
    if (byRelative.empty()) return {};
    auto git = gitProgram();
    if (!git) return {};

    std::vector<std::string> relatives;
    for (const auto& [rel, given] : byRelative) relatives.push_back(rel);

    // Ignored entries as git names them: a folder ends in "/", a file does not.
    std::set<std::string> ignored;
    std::vector<std::string> notYetFound;
    bool failed = false;
    inBatches(relatives, [&](const std::vector<std::string>& batch) {
        // A file in a folder that git does not ignore shows that the folder is not ignored as a
        // whole: asked about with the folders, it spares asking git's status about the folder,
        // and its answer rests on a few files where the status's rests on every folder inside.
        std::map<std::string, std::string> witnesses;
        std::vector<std::string> asked = batch;
        if (answers)
            for (const auto& rel : batch)
                if (auto w = witnessIn(resolvedRoot, rel)) {
                    witnesses[rel] = *w;
                    asked.push_back(*w);
                }
        std::vector<std::string> args{"-C", resolvedRoot, "check-ignore", "--"};
        args.insert(args.end(), asked.begin(), asked.end());
        std::optional<ToolResult> answer;
        if (answers) {
            auto stamps = GitStamps::ignoreRules(resolvedRoot, asked);
            if (stamps)
                for (const auto& [rel, w] : witnesses) GitStamps::add(*stamps, {joinPath(resolvedRoot, w)});
            // The first two arguments, "-C" and the root, are cut off because the root is passed
            // separately. The statuses 0 and 1 are the same two that the check below accepts.
            if (auto said = answers->ask(resolvedRoot, {args.begin() + 2, args.end()}, gitIgnoreCheckLimit, stamps,
                                         Date::now(), {0, 1}))
                answer = ToolResult{std::move(said->out), said->status};
        } else {
            answer = runTool(*git, args, gitEnvironment(), gitIgnoreCheckLimit);
        }
        // Status 1 only says that nothing in the batch is ignored.
        if (!answer || (answer->status != 0 && answer->status != 1)) {
            failed = true;
            return false;
        }
        std::set<std::string> named;
        for (const auto& line : splitLines(decodeUTF8Lossy(answer->out))) named.insert(trimBlanks(line));
        // A folder that is named is ignored as a whole. One that isn't named, but whose witness
        // isn't either, is settled as not ignored and needs no second question. If there is no
        // witness, or the witness is named, the folder stays open: with a rule "*.o" and the
        // witness "out/a.o", "out" may hold nothing but ignored files, which only the status can
        // tell.
        for (const auto& rel : batch) {
            auto w = witnesses.find(rel);
            if (named.count(rel))
                ignored.insert(rel + "/");
            else if (w == witnesses.end() || named.count(w->second))
                notYetFound.push_back(rel);
        }
        return true;
    });
    if (failed) return {};

    // git's status also names folders that hold nothing but ignored files, which no rule names.
    inBatches(notYetFound, [&](const std::vector<std::string>& batch) {
        // Literal pathspecs keep a folder name with "*" or "[" from being read as a pattern. With
        // "-z" the names come unquoted and split by zero bytes, so names with spaces or line ends
        // can be read as they are.
        std::vector<std::string> args{"--literal-pathspecs",      "status", "--porcelain", "--ignored",
                                      "--untracked-files=normal", "-z",     "--"};
        args.insert(args.end(), batch.begin(), batch.end());
        // Whether a folder holds nothing but ignored files rests on every folder inside it.
        auto stamps = answers ? GitStamps::ignoreRules(resolvedRoot, batch) : std::nullopt;
        // One answer covers the whole batch, so a single folder that can't be stamped takes the
        // stamps away from all of it.
        for (const auto& rel : batch)
            if (stamps && !GitStamps::addTree(*stamps, joinPath(resolvedRoot, rel), treeStampFolders)) stamps.reset();
        auto answer = answers ? answers->run(resolvedRoot, args, gitLimit, stamps, Date::now())
                              : runGit(resolvedRoot, args, gitLimit);
        if (answer) {
            std::string_view rest(*answer);
            while (!rest.empty()) {
                size_t end = rest.find('\0');
                std::string_view entry = rest.substr(0, end);
                if (startsWith(entry, "!! ")) {
                    std::string name(entry.substr(3));
                    // The final lookup compares only forms that end in a slash, so a name without
                    // one gets it here.
                    if (!name.empty() && name.back() != '/') name.push_back('/');
                    ignored.insert(std::move(name));
                }
                if (end == std::string_view::npos) break;
                rest.remove_prefix(end + 1);
            }
        }
        return true;  // a failed batch only adds nothing
    });

    std::set<std::string> result;
    for (const auto& [rel, given] : byRelative) {
        // In the result when an ignored entry is the folder itself or one of the folders above it.
        std::string probe = rel + "/";
        // For "a/b" this looks up "a/" and then "a/b/", so an ignored parent is enough. Cutting at
        // slashes keeps an ignored "a/" from matching "ab".
        for (size_t i = probe.find('/'); i != std::string::npos; i = probe.find('/', i + 1)) {
            if (ignored.count(probe.substr(0, i + 1))) {
                result.insert(given);
                break;
            }
        }
    }
    return result;
}

}  // namespace tolvar
