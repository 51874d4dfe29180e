#include "sampling/DesktopApps.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "ChildProcess.hpp"
#include "TempHome.hpp"
#include "sampling/LiveProcessSource.hpp"
#include "sampling/ProcessFacts.hpp"
#include "sampling/ProcessScanner.hpp"

using namespace tolvar;
using tolvar::test::ChildProcess;
using tolvar::test::TempDir;
namespace fs = std::filesystem;

namespace {

std::string entry(const std::string& lines) { return "[Desktop Entry]\nType=Application\nName=X\n" + lines + "\n"; }

// A machine's worth of installed apps under one folder: programs under opt/ and lib/, links to
// them in bin/, entries in a user's and a system's "applications" folder.
struct Installed {
    TempDir root;
    std::string user = root / "user/applications";
    std::string system = root / "system/applications";
    std::string bin = root / "bin";

    Installed() {
        for (const char* program : {"opt/editor/editor", "opt/editor/editor-helper", "lib/browser-esr/browser-esr",
                                    "lib/browser-esr/plugin-container", "bin/other", "opt/viewer/viewer"})
            root.write(program, "#!/bin/sh\n", 0755);
        fs::create_symlink(root / "lib/browser-esr/browser-esr", bin + "/browser");
        root.write("bin/nametool", "#!/bin/sh\n", 0755);
        root.write("user/applications/editor.desktop", entry("Exec=\"" + root / "opt/editor/editor" + "\" --new %F"));
        root.write("user/applications/viewer.desktop", entry("Exec=viewer\nHidden=true"));  // hides the system's
        root.write("system/applications/viewer.desktop", entry("Exec=" + root / "opt/viewer/viewer"));
        root.write("system/applications/browser.desktop", entry("Exec=env MOZ_X=1 " + bin + "/browser %u"));
        root.write("system/applications/kde/named.desktop", entry("Exec=nametool %U\nTryExec=nametool"));
        root.write("system/applications/vim.desktop", entry("Exec=vim %F\nTerminal=true"));
        root.write("system/applications/python.desktop", entry("Exec=python3 " + root / "opt/x/app.py"));
        root.write("system/applications/handler.desktop", entry("Exec=handler %u\nNoDisplay=true"));
        root.write("system/applications/link.desktop", "[Desktop Entry]\nType=Link\nURL=https://example.org\n");
        root.write("system/applications/other-group.desktop",
                   "[Desktop Entry]\nType=Application\n[Desktop Action New]\nExec=ghost\n");
    }
    DesktopApps apps() const { return DesktopApps({user, system}, bin); }
};

}  // namespace

TEST(DesktopApps, AProgramThatADesktopEntryStartsIsAnApp) {
    Installed installed;
    const DesktopApps apps = installed.apps();
    const std::string& r = installed.root.path();
    struct Case {
        std::string executable;
        bool isApp;
    } cases[] = {
        {r + "/opt/editor/editor", true},
        {r + "/opt/editor/editor-helper", true},     // in the editor's own folder
        {r + "/opt/editor/editor (deleted)", true},  // replaced by an update while running
        {r + "/lib/browser-esr/browser-esr", true},  // behind the link the entry names
        {r + "/lib/browser-esr/plugin-container", true},
        {"/usr/local/bin/browser", true},   // the entry's program name, installed elsewhere
        {r + "/bin/nametool", true},        // named without a path, found on the search path
        {r + "/bin/other", false},          // bin/ is no app's own folder
        {r + "/opt/viewer/viewer", false},  // hidden by the user's entry of the same id
        {"/usr/bin/vim", false},            // runs in a terminal
        {"/usr/bin/python3", false},        // an interpreter, not the app it runs
        {"/usr/bin/handler", false},        // not shown to people
        {"/usr/bin/ghost", false},          // an action's Exec, not the entry's
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(apps.isApp(c.executable), c.isApp) << c.executable;
}

TEST(DesktopApps, AnAppIsNamedByItsEntry) {
    Installed installed;
    const DesktopApps apps = installed.apps();
    const std::string& r = installed.root.path();
    auto editor = apps.appOf(r + "/opt/editor/editor-helper");
    ASSERT_TRUE(editor);
    EXPECT_EQ(*editor, (DesktopApps::App{"editor", "X", r + "/opt/editor/editor", r + "/opt/editor"}));
    // An entry in a sub-folder gets its folder in its id; a program in a shared folder has no home.
    auto named = apps.appOf(r + "/bin/nametool");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->id, "kde-named");
    EXPECT_EQ(named->home, "");
    EXPECT_EQ(apps.appOf("/usr/local/bin/browser")->program, r + "/lib/browser-esr/browser-esr");
    EXPECT_FALSE(apps.appOf(r + "/bin/other"));
    EXPECT_EQ(DesktopEntry::parse(entry("Exec=tool"))->name, "X");
}

TEST(DesktopApps, ReadsAgainOnlyWhenAFolderChanged) {
    Installed installed;
    DesktopApps apps = installed.apps();
    const std::string late = installed.root.write("opt/late/late", "#!/bin/sh\n", 0755);
    ASSERT_FALSE(apps.isApp(late));

    // An entry rewritten in place leaves its folder's stamp alone: the table is not read again.
    installed.root.write("system/applications/browser.desktop", entry("Exec=" + late));
    apps.refresh();
    EXPECT_FALSE(apps.isApp(late));
    EXPECT_TRUE(apps.isApp(installed.root / "lib/browser-esr/browser-esr"));

    // A new entry changes the folder.
    installed.root.write("system/applications/late.desktop", entry("Exec=" + late));
    fs::last_write_time(installed.system, fs::last_write_time(installed.system) + std::chrono::seconds(2));
    apps.refresh();
    EXPECT_TRUE(apps.isApp(late));
    EXPECT_FALSE(apps.isApp(installed.root / "lib/browser-esr/browser-esr"));

    // A folder that did not exist at first is looked at once it appears.
    DesktopApps later({installed.root / "missing/applications"}, installed.bin);
    EXPECT_FALSE(later.isApp(late));
    installed.root.write("missing/applications/late.desktop", entry("Exec=" + late));
    later.refresh();
    EXPECT_TRUE(later.isApp(late));
}

TEST(DesktopApps, TheUsersFoldersFollowTheDataDirectories) {
    using V = std::vector<std::string>;
    EXPECT_EQ(DesktopApps::folders("/h", nullptr, nullptr),
              (V{"/h/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}));
    EXPECT_EQ(DesktopApps::folders("/h", "/data", "/a:relative::/b/:/a"),
              (V{"/data/applications", "/a/applications", "/b/applications"}));
    EXPECT_EQ(DesktopApps::folders("/h", "relative", ""),
              (V{"/h/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}));
}

TEST(DesktopApps, AnEditorAtItsLinuxInstallPathIsAnAppAndAKnownTool) {
    TempDir root;
    // VS Code as Debian installs it, with its desktop entry in the user's data folder.
    const std::string program = root / "usr/share/code/code";
    ASSERT_TRUE(fs::create_directories(root / "usr/share/code"));
    fs::copy_file("/bin/sleep", program);
    root.write("data/applications/code.desktop", entry("Exec=" + program + " --unity-launch %F"));
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);

    ChildProcess editor({program, "600"});
    EXPECT_TRUE(isAppProcess(editor.pid()));
    EXPECT_FALSE(isAppProcess(getpid()));
    ProcessScanner scanner(std::make_shared<LiveProcessSource>());
    const ProcessIdentity& id = scanner.identity(editor.pid());
    EXPECT_TRUE(id.isApp);
    ASSERT_TRUE(id.tool);
    EXPECT_EQ(id.tool->name, "VS Code");
}
