// Tolvar's session archive: the one place where Tolvar moves a person's files, so every step
// keeps each file in at least one of two places, the folder it came from or a complete archive
// named by a manifest row. A row is written (marked under way) before anything is removed, so
// after a crash at any moment the files can be put back together from the two.
#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <tuple>

#include "foundation/Digest.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"
#include "foundation/TestPause.hpp"
#include "foundation/Text.hpp"
#include "platform/Folders.hpp"
#include "platform/ProcFS.hpp"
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
constexpr std::string_view archiveSuffix = ".tar.gz";
// Our own work files beside the archives and in a restored folder: hidden, and named after the
// archive file, so a later attempt finds (and clears) what an interrupted one left.
constexpr std::string_view partialSuffix = ".partial";
constexpr std::string_view namesSuffix = ".names";
constexpr std::string_view stagingPrefix = ".tolvar-restore-";

// Names longer than the file system takes are refused ("File name too long"): a name made from a
// long session id is shortened, keeping its start and ending in a digest of the whole, so that
// names stay apart and the same id always gives the same name.
constexpr std::size_t nameLimit = NAME_MAX;

// `stem` + `tail`, shortened with a digest of `whole` when it passes the limit.
std::string fitted(std::string_view stem, std::string_view tail, std::string_view whole) {
    return fittedName(stem, tail, whole, nameLimit);
}

// Our own work file named after an archive file: `prefix` + file + `suffix`, shortened alike.
std::string workName(std::string_view prefix, const std::string& file, std::string_view suffix) {
    if (prefix.size() + file.size() + suffix.size() <= nameLimit)
        return std::string(prefix) + file + std::string(suffix);
    return std::string(prefix) + sha256Hex(file).substr(0, 16) + std::string(suffix);
}

std::string archiveStem(const std::string& id) {
    std::string stem = id;
    std::replace(stem.begin(), stem.end(), ':', '-');
    return stem;
}

Sessions::Result failed(Case kind, std::string text = {}) {
    return Sessions::Result{std::nullopt, Failure{kind, std::move(text)}};
}

// A name that stays inside the folder it is joined to.
bool plainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c < 0x20 || c == 0x7f) return false;
    return true;
}

std::string manifestPath(const SessionRoots& roots) { return joinPath(roots.archive, manifestName); }

// What one item was when looked at: a later look that differs means it changed meanwhile.
struct Seen {
    FileInfo::Kind kind = FileInfo::Kind::other;
    std::int64_t size = 0, seconds = 0, nanoseconds = 0;
    ino_t inode = 0;
    bool operator==(const Seen&) const = default;
};

// Every item of `files` in `folder` and everything below the folders among them (links as
// themselves), by name relative to `folder`. A folder's own time moves when an entry is added or
// removed, so a file added anywhere shows too.
std::map<std::string, Seen> look(const std::string& folder, const std::vector<std::string>& files) {
    std::map<std::string, Seen> seen;
    std::function<void(const std::string&)> visit = [&](const std::string& name) {
        std::string path = joinPath(folder, name);
        auto info = fileInfo(path, false);
        if (!info) return;
        seen[name] = Seen{info->kind, info->size, info->modifiedSeconds, info->modifiedNanoseconds, info->inode};
        if (info->kind != FileInfo::Kind::folder) return;
        for (const auto& entry : folders::list(path)) visit(name + "/" + entry.name);
    };
    for (const auto& file : files) visit(file);
    return seen;
}

// The first of the session's items some running process holds open, with that process.
std::optional<std::string> heldOpen(const std::string& folder, const std::vector<std::string>& files) {
    pid_t own = procfs::ownPid();
    for (pid_t pid : procfs::listPids()) {
        if (pid == own) continue;
        for (const auto& open : procfs::openFilePaths(pid))
            for (const auto& file : files) {
                std::string path = joinPath(folder, file);
                if (open == path || open.starts_with(path + "/"))
                    return open + " is open in process " + std::to_string(pid);
            }
    }
    return std::nullopt;
}

std::vector<std::string> listingArguments(const std::string& archiveFile) {
    // Escaped names: one per line whatever bytes they hold.
    return {"--quoting-style=escape", "-tzf", archiveFile};
}

// Moves each item of `from` that `to` lacks into `to`; folders both hold are merged the same way.
// Nothing `to` already holds is replaced.
Outcome moveMissing(const std::string& from, const std::string& to) {
    for (const auto& entry : folders::list(from)) {
        std::string source = joinPath(from, entry.name), target = joinPath(to, entry.name);
        if (!fileExists(target)) {
            if (auto moved = folders::rename(source, target); !moved.ok()) return moved;
        } else if (!entry.link && entry.directory && folders::isPlainFolder(target)) {
            if (auto merged = moveMissing(source, target); !merged.ok()) return merged;
        }
    }
    return Outcome::success();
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

// The archive file's name for a session: its plain name, unless a row of another session holds
// that one, so that no two sessions ever share a file.
std::string freeArchiveName(const std::string& id, const std::vector<ArchivedSession>& rows) {
    const std::string stem = archiveStem(id);
    for (int n = 1;; ++n) {
        std::string name = n == 1 ? Sessions::archiveFileName(id)
                                  : fitted(stem, std::string(".").append(std::to_string(n)).append(archiveSuffix), id);
        bool taken = std::any_of(rows.begin(), rows.end(),
                                 [&](const ArchivedSession& r) { return r.file == name && r.session.id != id; });
        if (!taken) return name;
    }
}

// Removes one of our own work files or folders, if there.
void clear(const std::string& path) {
    if (fileExists(path)) (void)folders::removeItem(path, Paths::userHome());
}

// The row of `id` with its mark set or cleared, saved.
Outcome markRow(std::vector<ArchivedSession>& rows, const std::string& id, bool underWay, const SessionRoots& roots) {
    for (auto& row : rows)
        if (row.session.id == id) row.underWay = underWay ? std::optional<bool>(true) : std::nullopt;
    return Sessions::saveManifest(rows, roots);
}

// Brings a row's files back to its folder: unpacked beside them under a hidden name first, so a
// failed unpacking (a full disk) leaves nothing half-written among them, then moved in. The row is
// marked under way while they move, and dropped with its archive file once all are in. For a row
// already under way the files may be partly there (a move was cut short): whatever the folder
// holds stays and only what it lacks comes back.
Sessions::Result bringBack(const ArchivedSession& row, std::vector<ArchivedSession> rows, const SessionRoots& roots) {
    bool split = row.underWay.value_or(false);
    if (!plainName(row.file))
        return failed(Case::refused, "the manifest names \"" + row.file + "\", not a plain file name");
    if (!row.originalFolder.starts_with("/"))
        return failed(Case::refused, "the manifest names \"" + row.originalFolder + "\", not a full path");
    std::string archiveFile = joinPath(roots.archive, row.file);
    std::string folder = row.originalFolder;
    std::string home = Paths::userHome();
    auto dropRow = [&]() -> Sessions::Result {
        std::erase_if(rows, [&](const ArchivedSession& r) { return r.session.id == row.session.id; });
        // The row goes first: an archive file left without a row costs space, never a file.
        if (auto saved = Sessions::saveManifest(rows, roots); !saved.ok()) return failed(Case::fileSystem, saved.why());
        if (fileExists(archiveFile))
            if (auto removed = folders::removeItem(archiveFile, home); !removed.ok())
                return failed(Case::fileSystem, removed.why());
        AgentSession restored = row.session;
        restored.archived = false;
        return Sessions::Result{restored, std::nullopt};
    };
    // A move cut short before its archive was in place never removed a file.
    if (split && !fileExists(archiveFile)) return dropRow();

    auto listing = Sessions::runTar(listingArguments(archiveFile));
    if (!listing.ok) return failed(Case::toolFailed, trimmed(listing.output));
    auto members = Sessions::listedMembers(listing.output);
    if (!makeFolders(folder)) return failed(Case::fileSystem, "Couldn't create " + folder);
    // A file that came back some other way is not overwritten by its older copy.
    if (!split)
        for (const auto& member : members)
            if (!member.directory && fileExists(joinPath(folder, member.name)))
                return failed(Case::refused, member.name + " is already in " + folder + "; nothing was replaced");

    std::string staging = joinPath(folder, workName(stagingPrefix, row.file, ""));
    clear(staging);  // what an interrupted restore left
    if (!makeFolders(staging, 0700)) return failed(Case::fileSystem, "Couldn't create " + staging);
    auto unpacked = Sessions::runTar({"-xzf", archiveFile, "-C", staging});
    std::optional<std::string> missing;
    for (const auto& member : members)
        if (!missing && !fileExists(joinPath(staging, member.name))) missing = member.name;
    if (!unpacked.ok || missing) {
        clear(staging);
        return failed(Case::toolFailed,
                      !unpacked.ok ? trimmed(unpacked.output) : *missing + " did not come back from " + row.file);
    }
    if (!split)
        if (auto marked = markRow(rows, row.session.id, true, roots); !marked.ok()) {
            clear(staging);
            return failed(Case::fileSystem, marked.why());
        }
    pauseAtForTests("restoring");
    if (auto moved = moveMissing(staging, folder); !moved.ok())
        return failed(Case::fileSystem, moved.why() + "; the rest is still in " + archiveFile);
    clear(staging);
    // The files are on the disk before their archive goes.
    if (auto synced = syncFileSystem(folder); !synced.ok()) return failed(Case::fileSystem, synced.why());
    return dropRow();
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

std::string Sessions::archiveFileName(const std::string& id) { return fitted(archiveStem(id), archiveSuffix, id); }

std::vector<Sessions::Member> Sessions::listedMembers(std::string_view listing) {
    std::vector<Member> members;
    std::string name;
    auto finish = [&] {
        std::string_view n(name);
        // "./x", "././x" and so on all name x.
        while (n.starts_with("./")) n.remove_prefix(2);
        bool directory = false;
        while (n.size() > 1 && n.back() == '/') n.remove_suffix(1), directory = true;
        if (!n.empty() && n != ".") members.push_back(Member{std::string(n), directory});
        name.clear();
    };
    for (std::size_t i = 0; i < listing.size(); ++i) {
        char c = listing[i];
        if (c == '\n') {
            finish();
            continue;
        }
        if (c != '\\' || i + 1 == listing.size()) {
            name += c;
            continue;
        }
        char e = listing[++i];
        if (e >= '0' && e <= '7') {
            int value = 0;
            for (int digits = 0; digits < 3 && i < listing.size() && listing[i] >= '0' && listing[i] <= '7'; ++digits)
                value = value * 8 + (listing[i++] - '0');
            --i;
            name += static_cast<char>(value & 0xff);
            continue;
        }
        switch (e) {
            case 'a': name += '\a'; break;
            case 'b': name += '\b'; break;
            case 'f': name += '\f'; break;
            case 'n': name += '\n'; break;
            case 'r': name += '\r'; break;
            case 't': name += '\t'; break;
            case 'v': name += '\v'; break;
            default: name += e; break;  // "\\", "\"", "\'", "\?" stand for themselves
        }
    }
    finish();
    return members;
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
        case ProcessRunner::End::exited: return TarRun{run.status == 0, output};
        case ProcessRunner::End::notStarted: return TarRun{false, "couldn't start " + *tar};
        case ProcessRunner::End::timedOut:
            return TarRun{false, output + (output.empty() ? "" : "\n") + "tar took too long and was stopped"};
        default: return TarRun{false, output + (output.empty() ? "" : "\n") + "tar ended abnormally"};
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
    // The new name must be on the disk too before anything relies on the row.
    return syncToDisk(roots.archive);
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

Sessions::Result Sessions::archive(const std::string& id, const SessionRoots& roots, std::optional<Date> listedActive) {
    auto tool = AgentSession::toolOf(id);
    if (!tool || !AgentSession::archivable(*tool)) return failed(Case::notArchivable);
    // The id becomes part of file names and paths: it must name nothing outside its folder.
    if (!plainName(std::string_view(id).substr(AgentSession::prefix(*tool).size())))
        return failed(Case::refused, "\"" + id + "\" is not a plain session id");
    // A move of this session cut short earlier is put back together before it is looked at.
    (void)finishInterrupted(roots);
    auto located = locate(id, roots);
    if (!located) return failed(Case::notFound);
    for (const auto& file : located->files)
        if (!plainName(file)) return failed(Case::refused, "\"" + file + "\" is not a plain file name");
    // A conversation in use stays: written to since it was listed, or open in a program.
    if (listedActive && located->session.lastActive != *listedActive)
        return failed(Case::refused, "it changed since it was listed; it stays and is tried again later");
    if (auto open = heldOpen(located->folder, located->files))
        return failed(Case::refused, *open + "; it stays and is tried again later");
    if (!makeFolders(roots.archive))
        return failed(Case::fileSystem, "Couldn't create the archive folder " + roots.archive);

    std::optional<Failure> unreadable;
    auto rows = rowsForChange(roots, unreadable);
    if (!rows) return Result{std::nullopt, unreadable};

    std::string name = freeArchiveName(id, *rows);
    std::string archiveFile = joinPath(roots.archive, name);
    // Packed under a hidden name and renamed only when complete and unchanged; a failed or cut
    // attempt leaves nothing that could pile up (the next one clears it).
    std::string partial = joinPath(roots.archive, workName(".", name, partialSuffix));
    std::string namesFile = joinPath(roots.archive, workName(".", name, namesSuffix));
    clear(partial);
    clear(namesFile);
    auto dropPartial = [&](Case kind, std::string why) {
        clear(partial);
        clear(namesFile);
        return failed(kind, std::move(why));
    };
    std::string names;
    for (const auto& file : located->files) names += file + '\0';
    // The conversation's words are the person's alone, like every store of Tolvar's: tar writes
    // into a file that is already 0600.
    if (auto made = writeFileAtomically(partial, "", 0600); !made.ok())
        return dropPartial(Case::fileSystem, made.why());
    if (auto made = writeFileAtomically(namesFile, names, 0600); !made.ok())
        return dropPartial(Case::fileSystem, made.why());

    auto before = look(located->folder, located->files);
    // Names NUL-separated and read verbatim: any byte but NUL is part of a name, a leading "-" too.
    auto packed = runTar(
        {"-czf", partial, "-C", located->folder, "--null", "--no-unquote", "--verbatim-files-from", "-T", namesFile});
    clear(namesFile);
    if (!packed.ok) return dropPartial(Case::toolFailed, trimmed(packed.output));
    pauseAtForTests("packed");

    // Nothing is removed before the archive lists every item.
    auto listing = runTar(listingArguments(partial));
    if (!listing.ok) return dropPartial(Case::toolFailed, trimmed(listing.output));
    std::set<std::string> listed;
    for (auto& member : listedMembers(listing.output)) listed.insert(std::move(member.name));
    for (const auto& [member, seen] : before)
        if (!listed.count(member))
            return dropPartial(Case::toolFailed, "the archive " + name + " does not list " + member);
    // Written to while tar read it: the archive may hold an older copy, so the files stay.
    auto unchanged = [&]() -> std::optional<std::string> {
        if (look(located->folder, located->files) != before) return "it changed while it was packed";
        return heldOpen(located->folder, located->files);
    };
    if (auto changed = unchanged()) return dropPartial(Case::refused, *changed + "; it stays and is tried again later");

    // On the disk, under its own name, before any row names it.
    if (auto synced = syncToDisk(partial); !synced.ok()) return dropPartial(Case::fileSystem, synced.why());
    if (auto moved = folders::rename(partial, archiveFile); !moved.ok())
        return dropPartial(Case::fileSystem, moved.why());
    if (auto synced = syncToDisk(roots.archive); !synced.ok()) return failed(Case::fileSystem, synced.why());

    // Earlier rows of this session go; the archive files only they named are of no more use.
    std::set<std::string> stale;
    for (const auto& row : *rows)
        if (row.session.id == id && row.file != name) stale.insert(row.file);
    std::erase_if(*rows, [&](const ArchivedSession& row) { return row.session.id == id; });
    for (const auto& row : *rows) stale.erase(row.file);
    std::vector<ArchivedSession> without = *rows;

    AgentSession archived = located->session;
    archived.archived = true;
    rows->push_back(ArchivedSession{archived, located->folder, name, true});
    // The row is kept before the first file goes: from here on a crash leaves a row to finish from.
    if (auto saved = saveManifest(*rows, roots); !saved.ok()) {
        clear(archiveFile);
        return failed(Case::fileSystem, saved.why());
    }
    auto giveUp = [&](Case kind, std::string why) {
        if (saveManifest(without, roots).ok()) clear(archiveFile);
        return failed(kind, std::move(why));
    };
    if (auto changed = unchanged()) return giveUp(Case::refused, *changed + "; it stays and is tried again later");

    std::string home = Paths::userHome();
    for (const auto& file : located->files) {
        auto removed = folders::removeItem(joinPath(located->folder, file), home);
        if (removed.ok()) {
            pauseAtForTests("removed");
            continue;
        }
        std::string why = removed.why();
        auto back = bringBack(rows->back(), *rows, roots);
        if (!back.ok())
            why += "; what was already removed is still in " + archiveFile + " (" + back.failure->description() + ")";
        return failed(Case::fileSystem, why);
    }

    if (auto done = markRow(*rows, id, false, roots); !done.ok()) {
        // Still marked under way: the next archive, restore or start puts the files back.
        return failed(Case::fileSystem, done.why());
    }
    for (const auto& file : stale)
        if (plainName(file)) clear(joinPath(roots.archive, file));
    return Result{archived, std::nullopt};
}

Sessions::Result Sessions::restore(const std::string& id, const SessionRoots& roots) {
    auto rows = manifest(roots);
    auto row = std::find_if(rows.begin(), rows.end(), [&](const ArchivedSession& r) { return r.session.id == id; });
    if (row == rows.end()) return failed(Case::notFound);
    ArchivedSession chosen = *row;
    return bringBack(chosen, std::move(rows), roots);
}

std::vector<std::pair<std::string, Sessions::Result>> Sessions::finishInterrupted(const SessionRoots& roots) {
    std::vector<std::pair<std::string, Result>> finished;
    // Work files of attempts that were cut short.
    for (const auto& entry : folders::list(roots.archive))
        if (entry.name.starts_with(".") && !entry.directory &&
            (entry.name.ends_with(partialSuffix) || entry.name.ends_with(namesSuffix)))
            clear(joinPath(roots.archive, entry.name));
    for (;;) {
        auto rows = manifest(roots);
        auto row = std::find_if(rows.begin(), rows.end(), [&](const ArchivedSession& r) {
            return r.underWay.value_or(false) && std::none_of(finished.begin(), finished.end(),
                                                              [&](const auto& f) { return f.first == r.session.id; });
        });
        if (row == rows.end()) return finished;
        ArchivedSession chosen = *row;
        finished.emplace_back(chosen.session.id, bringBack(chosen, std::move(rows), roots));
    }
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
