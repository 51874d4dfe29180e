#pragma once
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/ActiveDays.hpp"
#include "foundation/Date.hpp"
#include "foundation/FileFacts.hpp"
#include "platform/Outcome.hpp"
#include "sessions/AgentSession.hpp"
#include "sessions/AppSessionIndex.hpp"
#include "sessions/ArchivedSession.hpp"
#include "sessions/SessionRoots.hpp"

namespace tolvar {

// Every coding-agent conversation on the machine: the readers of each tool's files, the listing
// of all of them newest first, and Tolvar's archive, which packs a conversation's files into one
// compressed tar file and puts them back on request. The readers keep what they derived from each
// file in process-wide caches keyed by the file's stamp, so a file is read again only after it
// changed; the caches are shared by every thread and guarded by their own locks.
class Sessions {
public:
    // ---- records ------------------------------------------------------------------------------

    // What is cached per Claude Code transcript.
    struct TranscriptFacts {
        std::optional<std::string> title;
        std::optional<std::string> cwd;
        std::int64_t extraBytes = 0;  // the companion folder's size
        bool operator==(const TranscriptFacts&) const = default;

        template <class S, class F>
        static void eachField(S& s, F&& f) {
            f("title", s.title);
            f("cwd", s.cwd);
            f("extraBytes", s.extraBytes);
        }
    };

    // A title and a working folder found at the start (and end) of a conversation's file.
    struct Peek {
        std::optional<std::string> title;
        std::optional<std::string> cwd;
        bool operator==(const Peek&) const = default;
    };

    // A Claude app session with the Claude Code session it runs, if any.
    struct AppEntry {
        AgentSession session;
        std::optional<std::string> cliSessionId;
    };

    // One source's sessions; for the Claude app also the Claude Code ids its sessions run.
    struct Read {
        std::vector<AgentSession> sessions;
        std::set<std::string> owned;
    };

    // Where a session's files are: names inside `folder`, in order.
    struct Located {
        std::string folder;
        std::vector<std::string> files;
        AgentSession session;
    };

    // Why an archive or a restore did not happen.
    struct Failure {
        enum class Case {
            toolFailed,     // tar failed; `text` is what it wrote
            notFound,       // no such session, or no such archived session
            notArchivable,  // the id belongs to no tool whose sessions can be archived
            refused,        // an id or a manifest row that would reach outside its folder, or files in the way
            fileSystem,     // creating a folder, removing a file or writing the manifest failed
        };
        Case kind = Case::notFound;
        std::string text;
        bool operator==(const Failure&) const = default;
        // The case's name, with the details for those that carry them.
        std::string description() const;
    };

    // The archived session (for an archive) or what went wrong.
    struct Result {
        std::optional<AgentSession> session;
        std::optional<Failure> failure;
        bool ok() const { return !failure; }
    };

    // The date given to a file whose time cannot be read (0001-01-01), so it sorts last.
    static constexpr Date earliest{-62135596800.0};

    // ---- the shared caches ----------------------------------------------------------------------
    static FileFacts<std::optional<AppSessionIndex::Entry>>& appCache();
    static FileFacts<TranscriptFacts>& factsCache();
    static FileFacts<Peek>& codexCache();
    static FileFacts<std::optional<std::string>>& geminiCache();

    // ---- the listing ----------------------------------------------------------------------------

    // Every session of every source, latest first; equal times keep the order they were read in.
    static std::vector<AgentSession> scan(const SessionRoots& roots);
    static Read read(SessionSource source, const SessionRoots& roots, const std::set<std::string>& ownedByApp);

    static std::vector<AppEntry> readClaudeApp(const SessionRoots& roots);
    // (session, file path) pairs in the order read.
    static std::vector<std::pair<AgentSession, std::string>> readCodex(const SessionRoots& roots);
    static std::vector<std::pair<AgentSession, std::string>> readGemini(const SessionRoots& roots);
    // A Codex rollout file's title and working folder, from its first 131,072 bytes.
    static Peek peekRollout(const std::string& path);
    // The first user text of a Gemini CLI chat file.
    static std::optional<std::string> geminiTitle(const std::string& path);

    // ---- Claude Code transcripts ----------------------------------------------------------------

    // Transcripts whose session id is in `ownedByApp` are the Claude app's and are left out. With
    // `roots.cache` the facts are loaded from that file once and saved back now and then.
    static std::vector<AgentSession> readClaudeCode(const SessionRoots& roots, const std::set<std::string>& ownedByApp);
    static std::vector<AgentSession> readProjectsFolder(const std::string& projects,
                                                        const std::optional<std::string>& configDir,
                                                        const std::set<std::string>& ownedByApp);
    static TranscriptFacts transcriptFacts(const std::string& path, const std::string& projectFolder,
                                           const std::string& sessionId);
    // Reads only the first and the last 65,536 bytes of a transcript, whatever its size.
    static Peek peekTranscript(const std::string& path);
    static std::int64_t folderBytes(const std::string& folder);

    // ---- the archive ----------------------------------------------------------------------------

    // Packs the session's files into "<id with ':' as '-'>.tar.gz" in the archive folder (another
    // name when a row of another session holds that one), checks that the archive lists every item
    // and that none changed or is open in a running program meanwhile, records the session in
    // "manifest.json" marked as under way, and only then removes the files and clears the mark.
    // With `listedActive`, a session whose last activity is no longer that one is left alone.
    // Whatever fails or is cut short, every file stays in its folder or in an archive a row names.
    static Result archive(const std::string& id, const SessionRoots& roots,
                          std::optional<Date> listedActive = std::nullopt);
    // Unpacks an archived session beside where it came from and moves the files in only when all
    // are there; the archive file and its row go only after every file is back. A row under way
    // (a move cut short) gets back whatever its folder lacks.
    static Result restore(const std::string& id, const SessionRoots& roots);
    // Puts back together every session whose move was cut short (rows still under way), and clears
    // what cut attempts left in the archive folder. Each such session's id with how it went.
    static std::vector<std::pair<std::string, Result>> finishInterrupted(const SessionRoots& roots);
    // The manifest's rows; none when it is missing or cannot be read.
    static std::vector<ArchivedSession> manifest(const SessionRoots& roots);
    static Outcome saveManifest(const std::vector<ArchivedSession>& rows, const SessionRoots& roots);
    static std::optional<Located> locate(const std::string& id, const SessionRoots& roots);
    // The archive file's name for a session id: the id with ":" as "-" and ".tar.gz"; one too long
    // for the file system keeps its start and ends in a digest of the whole id.
    static std::string archiveFileName(const std::string& id);

    // The sessions to archive, in their given order: archivable, not archived, not kept, older than
    // `olderThanHours` less `ahead` hours, counting only days of use past the first day.
    static std::vector<AgentSession> dueForArchive(const std::vector<AgentSession>& sessions, double olderThanHours,
                                                   const std::set<std::string>& keep,
                                                   const std::map<std::string, double>& keepUntil,
                                                   const ActiveDays& clock, double ahead, Date now);

    // What one run of tar gave: success, and everything it wrote (errors included).
    struct TarRun {
        bool ok = false;
        std::string output;
    };
    static TarRun runTar(const std::vector<std::string>& arguments);
    // One item of an archive's listing.
    struct Member {
        std::string name;  // relative, without "./" in front
        bool directory = false;
        bool operator==(const Member&) const = default;
    };
    // The items of a listing tar wrote with "--quoting-style=escape" (one per line, line breaks,
    // backslashes and unprintable bytes as escapes), with their names as they are on disk.
    static std::vector<Member> listedMembers(std::string_view listing);

    // A conversation's first words as a title: line breaks as spaces, at most 80 characters.
    static std::string titleFrom(std::string_view text);
};

void to_json(nlohmann::json& j, const Sessions::TranscriptFacts& f);
void from_json(const nlohmann::json& j, Sessions::TranscriptFacts& f);

}  // namespace tolvar
