#pragma once
// Which programs are apps on Linux: those that desktop entries (freedesktop ".desktop" files)
// start, the counterpart of a program inside an ".app" bundle.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/FileStamp.hpp"

namespace tolvar {

// What one desktop entry starts; absent for an entry that is no app shown to people (not of type
// Application, run in a terminal, hidden or not displayed) or that starts a shell, an interpreter
// or a launcher rather than a program of its own.
struct DesktopEntry {
    std::string exec;     // the program of Exec, as written (a path or a name)
    std::string tryExec;  // TryExec, when given
    std::string name;     // Name, untranslated; empty when missing
    static std::optional<DesktopEntry> parse(std::string_view text);
};

// The programs of the entries in some "applications" folders. An executable is an app when it is
// one of those programs (by path, links resolved, or by file name) or lies in the folder of its
// own such a program is installed in, as a browser's helpers do.
class DesktopApps {
public:
    // The app a desktop entry makes of its program.
    struct App {
        std::string id;       // the desktop-file id: the entry's path below "applications", "/" as "-", no ".desktop"
        std::string name;     // the entry's Name, else the program's file name
        std::string program;  // the program, links resolved (as written when it could not be found)
        std::string home;     // the folder of its own it is installed in; empty for a shared one such as /usr/bin
        bool operator==(const App&) const = default;
    };

    // `folders` are "applications" folders; `searchPath` finds programs named without a path.
    explicit DesktopApps(std::vector<std::string> folders, std::string searchPath = "/usr/local/bin:/usr/bin:/bin");

    bool isApp(std::string_view executable) const;
    // The app an executable belongs to (by the rules of isApp); none for a program no entry starts.
    std::optional<App> appOf(std::string_view executable) const;
    // Reads the entries again when a folder was changed (by its stamp); nothing else otherwise.
    void refresh();

    // The user's folders: $XDG_DATA_HOME (else ~/.local/share), then each of $XDG_DATA_DIRS
    // (else /usr/local/share and /usr/share), each + "/applications".
    static std::vector<std::string> folders(std::string_view home, const char* dataHome, const char* dataDirs);
    // The table of this user's folders, kept for the process and looked at again for changes
    // at most every few seconds.
    static bool isUserApp(std::string_view executable);
    // appOf in that same table.
    static std::optional<App> userAppOf(std::string_view executable);

private:
    // The table of this user's folders; the caller holds its lock.
    static DesktopApps& userTable();
    void read();
    void readFolder(const std::string& folder, const std::string& idPrefix, int depth, std::set<std::string>& ids);
    void addProgram(const std::string& program, const std::string& id, const std::string& name);

    std::vector<std::string> folders_;
    std::string searchPath_;
    std::vector<std::pair<std::string, std::optional<FileStamp>>> stamps_;  // every folder read
    std::set<std::string> names_;
    std::set<std::string> paths_;
    std::set<std::string> homes_;  // with a trailing "/"
    std::vector<App> apps_;        // the first entry of a program wins
    std::map<std::string, size_t> byPath_, byName_, byHome_;
};

}  // namespace tolvar
