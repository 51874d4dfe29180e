#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Date.hpp"
#include "sessions/AgentTrace.hpp"
#include "sessions/TraceReaders.hpp"

namespace tolvar {

// The traces other coding tools left on this machine, with what was read kept per store so that a
// refresh reads again only the stores whose stamps changed. The result of a refresh holds every
// trace found, whatever its folder: callers match traces to folders with `AgentTrace::belongs`.
class AgentTraceIndex {
public:
    // Where the other tools keep their data.
    struct Roots {
        std::string home;
        std::string appSupport;                  // other applications' folders: ".config" in `home` here
        std::optional<std::string> codexHome;    // CODEX_HOME
        std::optional<std::string> codexDB;      // CODEX_SQLITE_HOME: the folder of the state database
        std::optional<std::string> opencodeDB;   // OPENCODE_DB: the database file
        std::optional<std::string> copilotHome;  // COPILOT_HOME
        std::optional<std::string> dataHome;     // XDG_DATA_HOME

        explicit Roots(std::string home);
        bool operator==(const Roots&) const = default;
        // The real places, from the home folder and the environment as they are now.
        static Roots standard();
    };

    struct Known {
        double stamp = 0;
        std::vector<AgentTrace> traces;
    };

    struct Searched {
        double stamp = 0;
        std::set<std::string> folders;  // asked folders the file mentions
        std::set<std::string> asked;    // the folders asked about when it was read
    };

    struct CursorChats {
        double stamp = 0;
        std::vector<CursorChat> chats;
    };

    // A tool whose store is only searched for folder paths, with the folders searched.
    struct SearchPlace {
        std::string tool;
        std::vector<std::string> folders;  // absolute
    };

    std::map<std::string, Known> known;
    std::map<std::string, Searched> searchedFiles;
    std::optional<CursorChats> cursorChats;
    std::int64_t reads = 0;  // stores, searched files and Cursor databases read (not cached) so far

    // Every trace of every store, newest first; `folders` are the project folders asked about,
    // which decide the per-folder stores and the folder search.
    std::vector<AgentTrace> refresh(const std::vector<std::string>& folders, const Roots& roots, Date now);

    // The search of other tools' stores for the asked folders' paths: at most one trace per tool
    // and folder.
    std::vector<AgentTrace> searchToolStores(const std::vector<std::string>& folders, const Roots& roots, Date now);

    // The places of the tools searched for folder paths, in the fixed order.
    static std::vector<SearchPlace> searchPlaces(const Roots& roots);

    // The AI coding tools installed here, sorted, each once. `systemFolders` are the command and
    // application folders outside the home folder.
    static std::vector<std::string> installed(const Roots& roots);
    static std::vector<std::string> installed(const Roots& roots, const std::vector<std::string>& commandFolders,
                                              const std::vector<std::string>& applicationFolders);

    // The newest modification time of the item, its "-wal" file for a database, and for a folder
    // the items in it (and in its "chats"); NaN never equals itself, so such a store is always read.
    static double sourceStamp(const std::string& path);

private:
    template <class Reader>
    void readSource(const std::string& path, std::set<std::string>& seen, std::vector<AgentTrace>& out,
                    Reader&& reader);
};

}  // namespace tolvar
