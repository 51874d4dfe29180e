#include "HelperProcess.hpp"

#include "QuietConfig.hpp"
#include "foundation/Files.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>

namespace tolvar::test {

HelperProcess::HelperProcess(std::string home, const std::map<std::string, std::string>& env, const std::string& binary)
    : home_(std::move(home)) {
    std::map<std::string, std::string> all = env;
    all.emplace("TOLVAR_HOME", home_);
    all.emplace("HOME", home_);  // never the real home: its sessions and settings stay unread
    all.emplace("TOLVAR_NO_MENU", "1");
    // Never the desktop of whoever runs the tests: no notifications there, no key taken there.
    all.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tolvar-test-bus");
    all.emplace("DISPLAY", "");
    // Without settings of the test's own, automatic actions are off.
    if (!fileExists(home_ + "/config.json")) writeQuietConfig(home_);
    // A home used before already holds the line: wait for one more.
    size_t before = count("Tolvar started");
    child_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{binary}, all, home_ + "/out.txt", home_ + "/err.txt");
    started_ = waitFor([&] { return count("Tolvar started") > before; }, 20);
    EXPECT_TRUE(started_) << slurp(home_ + "/err.txt");
}

HelperProcess::~HelperProcess() {
    if (!ended_) {
        EXPECT_EQ(end(SIGTERM), 0);
    }
}

std::optional<int> HelperProcess::end(int signal) {
    ended_ = true;
    child_->signal(signal);
    return child_->waitExit(patience);
}

std::string HelperProcess::events() const { return slurp(home_ + "/logs/events.log"); }

bool HelperProcess::logged(const std::string& text) const { return events().find(text) != std::string::npos; }

size_t HelperProcess::count(const std::string& text) const {
    std::string all = events();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
}

void HelperProcess::ask(const std::string& name) const {
    std::string tmp = home_ + "/tmp-" + name;
    std::ofstream(tmp) << "a test";
    EXPECT_EQ(std::rename(tmp.c_str(), (home_ + "/commands/" + name).c_str()), 0) << name;
}

}  // namespace tolvar::test
