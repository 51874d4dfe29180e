// Tolvar's session archive: the one place where Tolvar moves a person's files, so every step
// keeps each file in at least one of two places, the folder it came from or a complete archive.
#include <algorithm>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "platform/Folders.hpp"
#include "platform/ProcessRunner.hpp"
#include "platform/ProgramLocator.hpp"
#include "sessions/Sessions.hpp"

namespace tolvar {

namespace {

using Failure = Sessions::Failure;
using Case = Sessions::Failure::Case;

constexpr const char* manifestName = "manifest.json";
// tar runs on the helper's brain queue; a limit keeps a stuck tar from holding it for good.
constexpr double tarSeconds = 600;

Sessions::Result failed(Case kind, std::string text = {}) { return Sessions::Result{std::nullopt, Failure{kind, std::move(text)}}; }

// A name that stays inside the folder it is joined to.
bool plainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c < 0x20 || c == 0x7f) return false;
    return true;
}

std::string manifestPath(const SessionRoots& roots) { return joinPath(roots.archive, manifestName); }

// The names a listing of an archive holds, without "./" in front or "/" behind.
std::set<std::string> listedNames(const std::string& output) {
    std::set<std::string> names;
    for (auto& line : splitLines(output)) {
        std::string_view name(line);
        if (name.starts_with("./")) name.remove_prefix(2);
        while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
        if (!name.empty()) names.emplace(name);
    }
    return names;
}

// Every name an archive of `files` in `folder` must list: each file, and everything inside a folder.
std::vector<std::string> expectedMembers(const std::string& folder, const std::vector<std::string>& files) {
    std::vector<std::string> names;
    for (const auto& file : files) {
        names.push_back(file);
        std::string top = joinPath(folder, file);
        if (!folders::isPlainFolder(top)) continue;  // a link is packed as a link
        folders::walk(top, [&](const folders::WalkedFile& f) { names.push_back(file + f.path.substr(top.size())); });
    }
    return names;
}

std::vector<std::string> listingArguments(const std::string& archiveFile) {
    // Names exactly as stored, so they compare with the files on disk.
    return {"--quoting-style=literal", "-tzf", archiveFile};
}

// Unpacks the archive into `folder` without replacing anything there: puts back what a failed
// step had already removed. True when every expected member is there afterwards.
bool putBack(const std::string& archiveFile, const std::string& folder, const std::vector<std::string>& members) {
    (void)Sessions::runTar({"-xzf", archiveFile, "-C", folder, "--keep-old-files"});
    return std::all_of(members.begin(), members.end(),
                       [&](const std::string& m) { return fileExists(joinPath(folder, m)); });
}

// The manifest's rows for a change. A manifest that exists but cannot be read is moved aside
// first, so the rows of earlier archives are never overwritten by a shorter list.
std::optional<std::vector<ArchivedSession>> rowsForChange(const SessionRoots& roots, std::optional<Failure>& failure) {
    std::string path = manifestPath(roots);
    FileRead read = readBounded(path, ordinaryFileLimit);
    std::optional<std::vector<ArchivedSession>> rows;
    if (read.ok()) rows = decode<std::vector<ArchivedSession>>(read.bytes);
    if (rows) return rows;
    if (Outcome moved = moveAsideIfDamaged(path, read, false); !moved) {
        failure = Failure{Case::fileSystem, "the archive's manifest can't be read and " + moved.why()};
        return std::nullopt;
    }
    return std::vector<ArchivedSession>{};
}

}  // namespace

std::string Sessions::Failure::description() const {
    switch (kind) {
        case Case::toolFailed: return "toolFailed: " + text;
        case Case::notFound: return "notFound";
        case Case::notArchivable: return "notArchivable";
        case Case::refused: return "refused: " + text;
        case Case::fileSystem: return text;
    }
    return {};
}

std::string Sessions::archiveFileName(const std::string& id) {
    std::string name = id;
    std::replace(name.begin(), name.end(), ':', '-');
    return name + ".tar.gz";
}

Sessions::TarRun Sessions::runTar(const std::vector<std::string>& arguments) {
    auto tar = ProgramLocator::locate("tar", {"/usr/bin/tar"});
    if (!tar) return TarRun{false, "tar is not installed"};
    ProcessRunner::Request request;
    request.program = *tar;
    request.arguments = arguments;
    request.timeout = tarSeconds;
    request.errorsToOutput = true;
    auto run = ProcessRunner::run(request);
    std::string output = decodeUTF8Lossy(run.output);
    switch (run.end) {
        case ProcessRunner::End::exited:
            return TarRun{run.status == 0, output};
        case ProcessRunner::End::notStarted:
            return TarRun{false, "couldn't start " + *tar};
        case ProcessRunner::End::timedOut:
            return TarRun{false, output + (output.empty() ? "" : "\n") + "tar took too long and was stopped"};
        default:
            return TarRun{false, output + (output.empty() ? "" : "\n") + "tar ended abnormally"};
    }
}

std::vector<ArchivedSession> Sessions::manifest(const SessionRoots& roots) {
    auto text = readFile(manifestPath(roots));
    if (!text) return {};
    return decode<std::vector<ArchivedSession>>(*text).value_or(std::vector<ArchivedSession>{});
}

Outcome Sessions::saveManifest(const std::vector<ArchivedSession>& rows, const SessionRoots& roots) {
    if (!makeFolders(roots.archive)) return Outcome::failure("Couldn't create the archive folder " + roots.archive);
    json j = rows;
    auto text = dumpJSON(j);
    if (!text) return Outcome::failure("Couldn't write the archive's manifest: a number is not finite");
    auto decodes = [](std::string_view b) { return decode<std::vector<ArchivedSession>>(b).has_value(); };
    if (Outcome written = writeStore(manifestPath(roots), *text, decodes); !written)
        return Outcome::failure("Couldn't write " + manifestPath(roots) + ": " + written.why());
    return Outcome::success();
}

std::optional<Sessions::Located> Sessions::locate(const std::string& id, const SessionRoots& roots) {
    auto tool = AgentSession::toolOf(id);
    if (!tool) return std::nullopt;
    if (*tool == AgentSession::Tool::claudeCode) {
        std::string own = id.substr(AgentSession::prefix(*tool).size());
        for (const auto& entry : readClaudeApp(roots))
            if (entry.cliSessionId == own) return std::nullopt;  // the Claude app owns this conversation
        auto all = roots.allClaudeProjects();
        for (size_t i = 0; i < all.size(); ++i) {
            for (const auto& project : folders::list(all[i])) {
                std::string folder = joinPath(all[i], project.name);
                std::string transcript = joinPath(folder, own + ".jsonl");
                auto stamp = FileStamp::of(transcript);
                if (!stamp || isDirectory(transcript)) continue;
                Located found{folder, {own + ".jsonl"}, {}};
                std::string companion = joinPath(folder, own);
                if (fileExists(companion)) found.files.push_back(own);
                auto peek = peekTranscript(transcript);  // afresh, not from the cache
                AgentSession& s = found.session;
                s.id = id;
                s.tool = AgentSession::Tool::claudeCode;
                s.title = peek.title.value_or("Claude Code session");
                s.folder = peek.cwd.value_or(project.name);
                s.lastActive = lastModified(transcript).value_or(earliest);
                s.bytes = stamp->size + folderBytes(companion);
                if (i > 0) s.configDir = parentFolder(all[i]);
                return found;
            }
        }
        return std::nullopt;
    }
    if (*tool == AgentSession::Tool::codex || *tool == AgentSession::Tool::gemini) {
        auto listed = *tool == AgentSession::Tool::codex ? readCodex(roots) : readGemini(roots);
        for (auto& [session, path] : listed)
            if (session.id == id) return Located{parentFolder(path), {lastComponent(path)}, std::move(session)};
    }
    return std::nullopt;
}

Sessions::Result Sessions::archive(const std::string& id, const SessionRoots& roots) {
    auto tool = AgentSession::toolOf(id);
    if (!tool || !AgentSession::archivable(*tool)) return failed(Case::notArchivable);
    // The id becomes part of file names and paths: it must name nothing outside its folder.
    if (!plainName(std::string_view(id).substr(AgentSession::prefix(*tool).size())))
        return failed(Case::refused, "\"" + id + "\" is not a plain session id");
    auto located = locate(id, roots);
    if (!located) return failed(Case::notFound);
    for (const auto& file : located->files)
        if (!plainName(file)) return failed(Case::refused, "\"" + file + "\" is not a plain file name");
    if (!makeFolders(roots.archive)) return failed(Case::fileSystem, "Couldn't create the archive folder " + roots.archive);

    std::optional<Failure> unreadable;
    auto rows = rowsForChange(roots, unreadable);
    if (!rows) return Result{std::nullopt, unreadable};

    std::string name = archiveFileName(id);
    std::string archiveFile = joinPath(roots.archive, name);
    // An earlier archive of the same name is kept aside, never packed over.
    if (fileExists(archiveFile)) {
        auto moved = folders::rename(archiveFile, freeNameBeside(archiveFile, ".earlier"));
        if (!moved.ok()) return failed(Case::fileSystem, moved.why());
    }

    std::vector<std::string> pack{"-czf", archiveFile, "-C", located->folder, "--"};
    pack.insert(pack.end(), located->files.begin(), located->files.end());
    if (auto packed = runTar(pack); !packed.ok) return failed(Case::toolFailed, trimmed(packed.output));
    // The conversation's words are the person's alone, like every store of Tolvar's.
    (void)folders::setPermissions(archiveFile, 0600);

    // Nothing is removed before the archive lists every file.
    auto members = expectedMembers(located->folder, located->files);
    auto listing = runTar(listingArguments(archiveFile));
    if (!listing.ok) return failed(Case::toolFailed, trimmed(listing.output));
    auto names = listedNames(listing.output);
    for (const auto& member : members)
        if (!names.count(member)) return failed(Case::toolFailed, "the archive " + name + " does not list " + member);

    std::string home = Paths::userHome();
    for (const auto& file : located->files) {
        auto removed = folders::removeItem(joinPath(located->folder, file), home);
        if (removed.ok()) continue;
        std::string why = removed.why();
        if (!putBack(archiveFile, located->folder, members))
            why += "; what was already removed is still in " + archiveFile;
        return failed(Case::fileSystem, why);
    }

    AgentSession archived = located->session;
    archived.archived = true;
    std::erase_if(*rows, [&](const ArchivedSession& row) { return row.session.id == id; });
    rows->push_back(ArchivedSession{archived, located->folder, name});
    if (auto saved = saveManifest(*rows, roots); !saved.ok()) {
        // Without its row the archive would be invisible: the files go back where they were.
        std::string why = saved.why();
        if (putBack(archiveFile, located->folder, members))
            (void)folders::removeItem(archiveFile, home);
        else
            why += "; the files are in " + archiveFile;
        return failed(Case::fileSystem, why);
    }
    return Result{archived, std::nullopt};
}

Sessions::Result Sessions::restore(const std::string& id, const SessionRoots& roots) {
    auto rows = manifest(roots);
    auto row = std::find_if(rows.begin(), rows.end(), [&](const ArchivedSession& r) { return r.session.id == id; });
    if (row == rows.end()) return failed(Case::notFound);
    if (!plainName(row->file)) return failed(Case::refused, "the manifest names \"" + row->file + "\", not a plain file name");
    if (!row->originalFolder.starts_with("/"))
        return failed(Case::refused, "the manifest names \"" + row->originalFolder + "\", not a full path");
    std::string archiveFile = joinPath(roots.archive, row->file);
    std::string folder = row->originalFolder;

    auto listing = runTar(listingArguments(archiveFile));
    if (!listing.ok) return failed(Case::toolFailed, trimmed(listing.output));
    std::vector<std::string> members;
    for (auto& line : splitLines(listing.output))
        if (!line.empty() && !line.ends_with("/")) members.push_back(line.starts_with("./") ? line.substr(2) : line);
    if (!makeFolders(folder)) return failed(Case::fileSystem, "Couldn't create " + folder);
    // A file that came back some other way is not overwritten by its older copy.
    for (const auto& member : members)
        if (fileExists(joinPath(folder, member)))
            return failed(Case::refused, member + " is already in " + folder + "; nothing was replaced");

    auto unpacked = runTar({"-xzf", archiveFile, "-C", folder, "--keep-old-files"});
    if (!unpacked.ok) return failed(Case::toolFailed, trimmed(unpacked.output));
    for (const auto& member : members)
        if (!fileExists(joinPath(folder, member)))
            return failed(Case::toolFailed, member + " did not come back from " + row->file);

    AgentSession restored = row->session;
    restored.archived = false;
    std::erase_if(rows, [&](const ArchivedSession& r) { return r.session.id == id; });
    // The row goes first: an archive file left without a row costs space, never a file.
    if (auto saved = saveManifest(rows, roots); !saved.ok()) return failed(Case::fileSystem, saved.why());
    if (auto removed = folders::removeItem(archiveFile, Paths::userHome()); !removed.ok())
        return failed(Case::fileSystem, removed.why());
    return Result{restored, std::nullopt};
}

std::vector<AgentSession> Sessions::dueForArchive(const std::vector<AgentSession>& sessions, double olderThanHours,
                                                  const std::set<std::string>& keep,
                                                  const std::map<std::string, double>& keepUntil,
                                                  const ActiveDays& clock, double ahead, Date now) {
    double limit = (olderThanHours - ahead) * 3600;
    std::vector<AgentSession> due;
    for (const auto& s : sessions) {
        if (!AgentSession::archivable(s.tool) || s.archived || keep.count(s.id)) continue;
        if (auto it = keepUntil.find(s.id); it != keepUntil.end() && it->second > now.seconds) continue;
        // Days the machine was not used do not age a session.
        if (clock.elapsed(s.lastActive, now) > limit) due.push_back(s);
    }
    return due;
}

}  // namespace tolvar
