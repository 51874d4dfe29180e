#pragma once
#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvar {

// Which project folders are open in a code editor right now, read from the live processes and
// the editors' own files, never cached. Editors of the VS Code family keep a per-window state
// database open inside their workspace storage, beside a "workspace.json" naming the window's
// folder; JetBrains IDEs mark open projects in their "recentProjects.xml" while one runs.
class EditorFolders {
public:
    struct Open {
        std::string app;     // the editor's display name ("Visual Studio Code", "Cursor", "PyCharm")
        std::string folder;  // as the editor's files give it; links not resolved
        bool operator==(const Open&) const = default;
    };

    static const std::set<std::string>& editorApps();
    static const std::vector<std::string>& jetBrainsApps();
    // An editor's executable file name to its application name ("code" is "Visual Studio Code").
    static std::optional<std::string> editorOfExecutable(std::string_view executablePath);

    // The folders open in editors now, each once, under the editor found first.
    static std::vector<Open> open();
    // The same over the given processes, with other applications' folders in `appSupport` and
    // "$USER_HOME$" in JetBrains files meaning `home`.
    static std::vector<Open> open(const std::vector<pid_t>& pids, const std::string& appSupport,
                                  const std::string& home);
    // The folder itself or a folder inside it is open in an editor (links resolved on both sides).
    static bool isOpen(const std::string& folder);
    static bool isOpen(const std::string& folder, const std::vector<Open>& editors);

    // The files and folders the process holds open, in descriptor order; empty once it is gone.
    static std::vector<std::string> openFiles(pid_t pid);
    static std::optional<std::string> executablePath(pid_t pid);

    // Processes of this user that work inside the folder: their working folder or a file they hold
    // open lies in it. A folder with such a process, or open in an editor, is in use.
    static std::vector<pid_t> processesInside(const std::string& folder);
    static std::vector<pid_t> processesInside(const std::string& folder, const std::vector<pid_t>& pids);
    static bool inUse(const std::string& folder, const std::vector<Open>& editors);

    // ---- the parts, for tests ------------------------------------------------------------------
    static bool isJetBrains(std::string_view appName, std::string_view executablePath);
    static std::vector<std::string> workspaceFolders(const std::string& storageFolder);
    static std::string droppingLineComments(std::string_view bytes);
    // (IDE name, "options/recentProjects.xml") of every IDE settings folder under the vendors'
    // folders ("JetBrains", then "Google") in `appSupport`.
    static std::vector<std::pair<std::string, std::string>> recentProjectFiles(const std::string& appSupport);
    static std::string ideName(std::string_view settingsFolder);
    // The open projects of one "recentProjects.xml" text.
    static std::vector<std::string> openProjectsFrom(std::string_view xml, const std::string& home);
};

}  // namespace tolvar
