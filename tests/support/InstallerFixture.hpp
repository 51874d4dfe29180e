#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.hpp"
#include "TempHome.hpp"
#include "cleanup/Installers.hpp"
#include "foundation/Date.hpp"
#include "platform/ProgramLocator.hpp"

namespace tolvar::test {

// A program written as a script: it notes every call, one line of arguments each, and answers
// each argument line as the `case` patterns say.
struct FakeTool {
    TempDir dir;
    std::string calls = dir / "calls";
    std::unique_ptr<ScopedProgramOverride> use;

    FakeTool(const std::string& name, const std::string& answers) {
        std::string path = dir.write(
            name, "#!/bin/bash\necho \"$*\" >> '" + calls + "'\ncase \"$*\" in\n" + answers + "\nesac\n", 0755);
        use = std::make_unique<ScopedProgramOverride>(name, path);
    }
    std::vector<std::string> called() const {
        std::vector<std::string> lines;
        std::string text = slurp(calls), line;
        for (char c : text) {
            if (c == '\n')
                lines.push_back(std::exchange(line, {}));
            else
                line += c;
        }
        return lines;
    }
};

// A Downloads folder in a temp folder, with installer files whose times the test sets.
struct DownloadsFixture {
    TempDir root;
    std::string downloads = root / "Downloads";
    std::string apps = root / "Applications";
    std::string sysBlock = root / "sys/block";
    std::string mountinfo = root / "mountinfo";
    // Files made now have a birth time of now: looks run a little over two days later.
    Date now = Date::now() + 2 * 86'400 + 3'600;

    DownloadsFixture() {
        sh("mkdir -p '" + downloads + "' '" + apps + "' '" + sysBlock + "'");
        root.write("mountinfo", "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n");
    }

    // A real Debian package of that name and version, built with dpkg-deb, untouched since a day
    // before it was made.
    std::string deb(const std::string& fileName, const std::string& package, const std::string& version) {
        std::string build = root / ("build-" + fileName);
        root.write("build-" + fileName + "/DEBIAN/control", "Package: " + package + "\nVersion: " + version +
                                                                "\nArchitecture: all\nMaintainer: T <t@example.com>\n"
                                                                "Description: test package\n");
        std::string path = downloads + "/" + fileName;
        sh("dpkg-deb --build '" + build + "' '" + path + "' >/dev/null 2>&1");
        age(path, 86'400);
        return path;
    }
    std::string file(const std::string& fileName, const std::string& content = "bytes") {
        std::string path = root.write("Downloads/" + fileName, content);
        age(path, 86'400);
        return path;
    }
    // Access and modification times `seconds` before the real now.
    static void age(const std::string& path, double seconds) {
        timespec t[2];
        t[0].tv_sec = t[1].tv_sec = static_cast<time_t>(Date::now().seconds - seconds);
        t[0].tv_nsec = t[1].tv_nsec = 0;
        ::utimensat(AT_FDCWD, path.c_str(), t, 0);
    }
    // The person opened the file `seconds` before the look's `now`.
    void opened(const std::string& path, double secondsBeforeNow) const {
        struct stat st {};
        ::stat(path.c_str(), &st);
        timespec t[2];
        t[0].tv_sec = static_cast<time_t>(now.seconds - secondsBeforeNow);
        t[0].tv_nsec = 0;
        t[1] = st.st_mtim;
        ::utimensat(AT_FDCWD, path.c_str(), t, 0);
    }
    // `image` attached as /dev/loopN and mounted at `point`.
    void loop(int n, const std::string& image, const std::string& point) {
        std::string name = "loop" + std::to_string(n);
        root.write("sys/block/" + name + "/loop/backing_file", image + "\n");
        std::string table = slurp(mountinfo);
        table += std::to_string(100 + n) + " 22 7:" + std::to_string(n) + " / " + point +
                 " rw,nosuid,nodev,relatime - iso9660 /dev/" + name + " ro\n";
        root.write("mountinfo", table);
    }
    // The live look-ups, with the loop devices of this fixture.
    Installers::System system() const { return Installers::System::live(sysBlock, mountinfo); }
};

}  // namespace tolvar::test
