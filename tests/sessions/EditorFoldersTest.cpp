/*
 * Checks how running processes are matched to folders, and how the folders that editors have open
 * are found. The first two tests start real child processes and read what the system reports about
 * them under /proc, so each child must have reached its final program before anything is asked.
 * The others need no process: they write the editors' own state files into a temporary folder, or
 * pass text directly, and check how folders and names are taken from them. Paths are compared
 * after links are resolved and by whole components.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ChildProcess.hpp"
#include "TempHome.hpp"
#include "platform/ProcFS.hpp"
#include "sessions/EditorFolders.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

bool contains(const std::vector<pid_t>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// Waits until the child has become `program` (the shell before it has run its redirections).
void waitUntilRunning(const ChildProcess& child, const std::string& program) {
    // Until the shell calls exec, the exe link still names the shell. The redirection and the
    // change of folder come before that exec, so once the link names the program both are in
    // place. ASSERT_TRUE returns from this helper only, not from the test that called it.
    ASSERT_TRUE(waitFor([&] { return procfs::readProcessLink(child.pid(), "exe") == program; }, 10)) << program;
}

}  // namespace

TEST(EditorFolders, AProcessHoldingAFileOrWorkingInsideMakesTheFolderInUseUntilItExits) {
    TempDir dir;
    dir.write("project/notes.txt", "x");
    dir.write("project/sub/.keep", "");
    dir.write("elsewhere/.keep", "");
    // /bin/sleep may be a link, while the exe link in /proc names the file at its end, so the
    // comparison needs the resolved path.
    std::string sleepPath = shOut("readlink -f /bin/sleep");
    // Drops the line end that readlink prints; otherwise it would end up inside the shell commands
    // below.
    sleepPath.erase(sleepPath.find_last_not_of('\n') + 1);
    // The shell opens the file as descriptor 3 and then exec replaces it with sleep. The process
    // id and the descriptor both survive that, so holder.pid() is the process that holds the file.
    ChildProcess holder({"/bin/sh", "-c", "exec 3<'" + dir / "project/notes.txt" + "'; exec " + sleepPath + " 30"});
    // This one opens no file in the project; its working folder, one level below, is what must be
    // noticed.
    ChildProcess worker({"/bin/sh", "-c", "cd '" + dir / "project/sub" + "' && exec " + sleepPath + " 30"});
    ChildProcess outsider({"/bin/sh", "-c", "cd '" + dir / "elsewhere" + "' && exec " + sleepPath + " 30"});
    waitUntilRunning(holder, sleepPath);
    waitUntilRunning(worker, sleepPath);
    waitUntilRunning(outsider, sleepPath);

    auto files = EditorFolders::openFiles(holder.pid());
    EXPECT_NE(std::find(files.begin(), files.end(), dir / "project/notes.txt"), files.end());
    auto inside = EditorFolders::processesInside(dir / "project");
    EXPECT_TRUE(contains(inside, holder.pid()));
    EXPECT_TRUE(contains(inside, worker.pid()));
    EXPECT_FALSE(contains(inside, outsider.pid()));
    EXPECT_TRUE(EditorFolders::inUse(dir / "project", {}));

    // The last checks ask about these two ids alone, so no other process on the machine can change
    // the answer.
    std::vector<pid_t> ours{holder.pid(), worker.pid()};
    holder.signal(SIGKILL);
    worker.signal(SIGKILL);
    // A signal is only a request; the process has to be gone before /proc stops listing what it
    // held.
    ASSERT_TRUE(holder.waitExit(10));
    ASSERT_TRUE(worker.waitExit(10));
    EXPECT_TRUE(EditorFolders::processesInside(dir / "project", ours).empty());
    // A process that no longer exists gives an empty list.
    EXPECT_TRUE(EditorFolders::openFiles(ours[0]).empty());
}

TEST(EditorFolders, ARunningEditorGivesItsNameAndTheFolderOfTheWindowItHoldsOpen) {
    TempDir dir;
    // The editor: an executable named as the table expects, holding its window's state open.
    std::string editor = dir / "bin/code";
    // The program is copied, not linked, because the exe link of a process started through a
    // symbolic link would show sleep's own path instead of one ending in "bin/code".
    ASSERT_EQ(sh("mkdir -p '" + dir / "bin" + "' && cp \"$(readlink -f /bin/sleep)\" '" + editor + "'"), 0);
    std::string storage = dir / ".config/Code/User/workspaceStorage/h1";
    dir.write(".config/Code/User/workspaceStorage/h1/state.vscdb", "");
    // The folder is stored as a URI, so "my%20app" has to be decoded to the real name "my app".
    dir.write(".config/Code/User/workspaceStorage/h1/workspace.json",
              R"({"folder":"file://)" + dir / "my%20app" + R"("})");
    dir.write("my app/.keep", "");
    // The open state file is the clue: it lies in "h1", and workspace.json beside it names the
    // project folder.
    ChildProcess child({"/bin/sh", "-c", "exec 3<'" + storage + "/state.vscdb'; exec '" + editor + "' 30"});
    waitUntilRunning(child, editor);

    auto open = EditorFolders::open({child.pid()}, dir / ".config", dir.path());
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0], (EditorFolders::Open{"Visual Studio Code", dir / "my app"}));
    // Among every process of the machine (JetBrains files, if any IDE runs, from the temp folder).
    auto everyone = EditorFolders::open(procfs::listPids(), dir / ".config", dir.path());
    EXPECT_NE(std::find(everyone.begin(), everyone.end(), open[0]), everyone.end());
    // The question is whether an editor works in the asked folder or below it. The parent of "my
    // app" therefore counts as open, while "src" inside it does not.
    EXPECT_TRUE(EditorFolders::isOpen(dir.path(), open));
    EXPECT_TRUE(EditorFolders::isOpen(dir / "my app/", open));
    EXPECT_FALSE(EditorFolders::isOpen(dir / "my app/src", open));

    child.signal(SIGKILL);
    ASSERT_TRUE(child.waitExit(10));
    EXPECT_TRUE(EditorFolders::open({child.pid()}, dir / ".config", dir.path()).empty());
}

TEST(EditorFolders, IsOpenComparesResolvedWholeFolders) {
    TempDir dir;
    dir.write("a/b/c/.keep", "");
    dir.write("a/bc/.keep", "");
    ASSERT_EQ(sh("ln -s '" + dir / "a/b" + "' '" + dir / "link" + "'"), 0);
    struct Case {
        std::string editorOn;
        std::string asked;
        bool open;
    };
    // The editor's folder must be the asked one or lie inside it. An editor on the parent "a" does
    // not make "a/b" open, and "a/bc" merely shares its first letters. The trailing slash and the
    // link both lead to the same folder as "a/b".
    for (const auto& c : std::vector<Case>{{"a/b", "a/b", true},
                                           {"a/b/c", "a/b", true},
                                           {"a", "a/b", false},
                                           {"a/bc", "a/b", false},
                                           {"a/b", "a/b/", true},
                                           {"a/b", "link", true}})
        EXPECT_EQ(EditorFolders::isOpen(dir / c.asked, {{"Cursor", dir / c.editorOn}}), c.open)
            << c.editorOn << " / " << c.asked;
}

TEST(EditorFolders, WorkspaceFilesJetBrainsProjectsAndIdeNames) {
    TempDir dir;
    // Lines that hold just a comment are skipped, with blanks or a tab before them. Relative paths
    // start from the folder of the workspace file: "../lib" gives "lib" beside "ws", and "." gives
    // "ws" itself. The entry with a uri and no path is left out.
    dir.write("ws/project.code-workspace",
              "{\n  // the app\n\t// and more\n  \"folders\": [{\"path\": \"../lib\"}, {\"path\": \".\"}, {\"path\": "
              "\"/abs/x\"}, {\"uri\": \"vscode-remote://h/y\"}]\n}\n");
    // The folder here is remote and gives no local path, so the folders come from the workspace
    // file instead.
    dir.write("store/workspace.json", R"({"folder":"vscode-remote://ssh/x","workspace":"file://)" +
                                          dir / "ws/project.code-workspace" + R"("})");
    EXPECT_EQ(EditorFolders::workspaceFolders(dir / "store"),
              (std::vector<std::string>{dir / "lib", dir / "ws", "/abs/x"}));
    // A comment that follows other text on its line is not removed, so this file does not parse
    // and gives no folders.
    dir.write("bad/project.code-workspace", "{\"folders\": [{\"path\": \"/x\"}] // trailing\n}");
    dir.write("store2/workspace.json", R"({"workspace":"file://)" + dir / "bad/project.code-workspace" + R"("})");
    EXPECT_TRUE(EditorFolders::workspaceFolders(dir / "store2").empty());
    EXPECT_TRUE(EditorFolders::workspaceFolders(dir / "none").empty());

    // An entry counts only with opened="true"; the closed one and the one without that mark are
    // dropped. "$USER_HOME$" is replaced by the second argument.
    EXPECT_EQ(EditorFolders::openProjectsFrom(
                  R"(<map><entry key="$USER_HOME$/work/app"><value><RecentProjectMetaInfo opened="true" x="1"></entry>)"
                  R"(<entry key="/closed"><value><RecentProjectMetaInfo opened="false"></entry>)"
                  R"(<entry key="/nometa"><value/></entry>)",
                  "/home/me"),
              (std::vector<std::string>{"/home/me/work/app"}));
    // The version at the end is cut off, the edition "CE" goes too, and known names get their
    // usual spelling. "2024" is nothing but version, so it is kept whole rather than becoming an
    // empty name.
    for (auto [folder, name] :
         std::vector<std::pair<std::string, std::string>>{{"IntelliJIdea2024.1", "IntelliJ IDEA"},
                                                          {"AndroidStudio2024.1", "Android Studio"},
                                                          {"PyCharmCE2023.3", "PyCharm"},
                                                          {"GoLand2024.2", "GoLand"},
                                                          {"2024", "2024"}})
        EXPECT_EQ(EditorFolders::ideName(folder), name);
    dir.write(".config/Google/AndroidStudio2024.1/options/recentProjects.xml", "");
    dir.write(".config/JetBrains/PyCharm2024.2/options/recentProjects.xml", "");
    auto files = EditorFolders::recentProjectFiles(dir / ".config");
    ASSERT_EQ(files.size(), 2u);
    // JetBrains folders come before Google ones, although the files were written the other way
    // round.
    EXPECT_EQ(files[0].first, "PyCharm");
    EXPECT_EQ(files[1].first, "Android Studio");
}
