#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Date.hpp"
#include "sampling/DesktopApps.hpp"

namespace tolvar {

// The running applications: this user's processes whose program a desktop entry starts, one
// per app (its topmost process; the processes it starts are part of it). One list serves every
// caller until the process set changes (then only the new processes are looked at) or it is
// 300 s old (then every process is looked at again). Safe to call from any queue.
class RunningApps {
public:
    struct App {
        std::int32_t pid = 0;
        std::uint64_t start = 0;  // when it started, to check the pid still names it before acting
        std::string name;         // the entry's Name
        std::string bundleID;     // the desktop-file id
        std::string bundlePath;   // the folder of its own its program is installed in, else the program
        bool regular = true;      // shown to people (the entries that are not are never read)
        std::string program{};    // the file name of the process's own executable
        bool operator==(const App&) const = default;
    };

    // One process as the list is made from.
    struct Process {
        pid_t pid = 0;
        pid_t parent = 0;
        std::uint64_t start = 0;
        std::string executable;
    };

    // Where the processes, the apps of programs and the time come from.
    struct Seams {
        std::function<std::vector<pid_t>()> pids;              // every pid, cheap: tells a change
        std::function<std::optional<Process>(pid_t)> process;  // none for another user's or a gone one
        std::function<std::optional<DesktopApps::App>(std::string_view)> appOf;
        std::function<Date()> clock = Date::now;
    };

    static constexpr double maxAgeSeconds = 300;

    explicit RunningApps(Seams seams);
    // The one list of this process, over the user's desktop entries.
    static RunningApps& shared();

    std::vector<App> all();
    std::vector<App> regular();
    // Drops the list: the next call reads it again.
    void forget();
    // How many times the processes were read (for tests).
    int readings() const { return readings_; }

    // The apps of the given processes, in pid order; pure.
    static std::vector<App> appsOf(const std::vector<Process>& processes,
                                   const std::function<std::optional<DesktopApps::App>(std::string_view)>& appOf);

private:
    Seams seams_;
    std::mutex lock_;
    std::optional<std::vector<App>> cached_;
    std::vector<pid_t> pidsSeen_;
    std::map<pid_t, std::optional<Process>> known_;  // what each pid was at its first look
    Date readAt_;
    int readings_ = 0;
};

}  // namespace tolvar
