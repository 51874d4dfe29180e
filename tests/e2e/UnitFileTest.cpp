// The systemd user unit the repository ships (dist/tolvar.service), as a person installs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ChildProcess.hpp"
#include "TempHome.hpp"
#include "foundation/SystemdJob.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

const std::string unitPath = std::string(TOLVAR_SOURCE_DIR) + "/dist/" + SystemdJob::unit;

// The unit's lines, each as written ("Key=value"), comments and blank lines left out.
std::vector<std::string> unitLines() {
    std::ifstream in(unitPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.front() != '#') lines.push_back(line);
    return lines;
}

std::string programOnPath(const std::string& name) {
    for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        std::string path = std::string(folder) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

}  // namespace

TEST(UnitFile, StartsTheInstalledHelperWithTheDesktopAndLetsItsServicesOutliveIt) {
    const auto lines = unitLines();
    ASSERT_FALSE(lines.empty()) << unitPath << " is missing";
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("ExecStart=%h/.local/bin/tolvar"));
    // A stop or a crash ends the helper alone; the services and a running drill worker go on.
    EXPECT_TRUE(has("KillMode=process"));
    EXPECT_TRUE(has("Restart=on-failure"));
    // A second copy exits 75: no failure, nothing to restart.
    EXPECT_TRUE(has("SuccessExitStatus=75"));
    // A folder it cannot use exits 73: shown as failed, not restarted every few seconds.
    EXPECT_TRUE(has("RestartPreventExitStatus=75 73"));
    // Started with the desktop session, so DISPLAY and the session bus are there.
    EXPECT_TRUE(has("WantedBy=graphical-session.target"));
    EXPECT_TRUE(has("After=graphical-session.target"));
    EXPECT_TRUE(has("PartOf=graphical-session.target"));
    EXPECT_FALSE(has("WantedBy=default.target"));
    EXPECT_EQ(SystemdJob::showArguments(),
              (std::vector<std::string>{"--user", "show", "tolvar.service",
                                        "--property=MainPID,ActiveState,SubState,Result"}));
}

// systemd's own check of the file as it ships, with the built program installed where the unit
// looks for it (in a home folder of the test's own). A warning counts as a failure: systemd
// ignores a setting it cannot read and carries on.
TEST(UnitFile, SystemdFindsNothingWrongInIt) {
    const std::string analyze = programOnPath("systemd-analyze");
    if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed here";
    TempDir home;
    std::filesystem::create_directories(home / ".local/bin");
    std::filesystem::create_symlink(TOLVAR_BINARY, home / ".local/bin/tolvar");
    TempDir runtime;  // the user manager's runtime folder, which a test machine may not have
    ::chmod(runtime.path().c_str(), 0700);
    const std::string unit = home / SystemdJob::unit;
    std::filesystem::copy_file(unitPath, unit);

    ChildProcess check({analyze, "verify", "--user", unit},
                       {{"HOME", home.path()}, {"XDG_RUNTIME_DIR", runtime.path()}}, home / "out", home / "err");
    auto status = check.waitExit(patience);
    ASSERT_TRUE(status) << "systemd-analyze did not finish";
    EXPECT_EQ(*status, 0) << slurp(home / "err");
    EXPECT_EQ(slurp(home / "err"), "");

    // The check does catch a setting it cannot read.
    std::string text = slurp(unit);
    const std::string good = "KillMode=process";
    text.replace(text.find(good), good.size(), "KillMode=processes");
    std::ofstream(unit, std::ios::trunc) << text;
    ChildProcess bad({analyze, "verify", "--user", unit},
                     {{"HOME", home.path()}, {"XDG_RUNTIME_DIR", runtime.path()}}, home / "out2", home / "err2");
    ASSERT_TRUE(bad.waitExit(patience));
    EXPECT_NE(slurp(home / "err2").find("ignoring: processes"), std::string::npos) << slurp(home / "err2");
}
