// What the helper says when it frees memory, stops a guarded program or force quits an app: the
// event, the notice row and the way it points to agree with what happened and with what exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "HelperInProcess.hpp"
#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "foundation/Command.hpp"
#include "foundation/Paths.hpp"
#include "helper/Helper.hpp"
#include "relief/Notices.hpp"

using namespace tolvar;
using namespace tolvar::test;
using Kind = RecordingProcessControl::Act::Kind;

namespace {

class ReliefTexts : public HelperInProcess {
protected:
    TempDir user;
    ScopedEnv userHome{"HOME", user.path()};

    void SetUp() override {
        config = Config{};
        config.calm.enabled = false;
    }

    std::string newest() const { return lastText(Event::Level::alert); }

    // The lines of events.log that hold `part`.
    std::vector<std::string> logged(const std::string& part) const {
        std::vector<std::string> found;
        std::istringstream lines(slurpFile(Paths::logs() + "/events.log"));
        for (std::string line; std::getline(lines, line);)
            if (line.find(part) != std::string::npos) found.push_back(line);
        return found;
    }

    static std::string slurpFile(const std::string& path) {
        std::string text;
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
            std::fclose(f);
        }
        return text;
    }
};

}  // namespace

// The guard as the person configured it, and memory's state as the reading found it, alike in
// the notice row and in the sentence said once the program has ended.
TEST_F(ReliefTexts, AGuardsTextsGiveItsSizeAsConfiguredAndAgreeOnMemorysState) {
    struct Case {
        double overGB;
        bool onlyWhenTight;
        MemoryPressure pressure;
        std::string guard, memory;
    };
    const std::vector<Case> cases{
        {0.5, false, MemoryPressure::normal, "0.5 GB", "fine"},
        {2, false, MemoryPressure::normal, "2 GB", "fine"},
        {2.25, true, MemoryPressure::warning, "2.25 GB", "tight"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.guard + ", memory " + c.memory);
        helper.reset();
        ::remove(Paths::notices().c_str());
        ::remove((Paths::notices() + ".json").c_str());
        control->acts.clear();
        control->gone.clear();
        processes->add(300, "hog").setGB(3);
        system->pressure = c.pressure;
        config.memoryGuards = {Config::MemoryGuard{"hog", c.overGB, c.onlyWhenTight}};
        make();
        round();
        ASSERT_EQ(control->pidsOf(Kind::terminate), std::vector<pid_t>{300});
        auto notices = Notices::load(Paths::notices());
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices.front().why, "held 3.0 GB while memory was " + c.memory + " (guard: " + c.guard + ")");

        processes->remove(300);
        control->gone.insert(300);
        h().step(steps::pendingStops);
        EXPECT_EQ(newest(), "Stopped hog: it held 3.0 GB while memory was " + c.memory + " (guard: " + c.guard + ").");
    }
}

// Free memory now names Tolvar's menu only while a panel shows it; without one, the request that
// stops the choice.
TEST_F(ReliefTexts, TheFreeAnswerNamesTheMenuOnlyWhileAPanelShowsIt) {
    processes->add(500, "llama-server").setGB(4);
    make();
    round();
    const std::string pressure = " Memory pressure is normal, swap 0.0 GB.";
    struct Case {
        bool tray;
        std::string says;
    };
    const std::vector<Case> cases{
        {true,
         "Tolvar has already done all it safely can. To free more, choose what to stop in Tolvar's menu → Free Memory "
         "Now: llama-server (4.0 GB)." +
             pressure},
        {false,
         "Tolvar has already done all it safely can. To free more, stop llama-server (4.0 GB) with the request "
         "stopaiserver.500. A request is a file of that name in " +
             Paths::tilde(Paths::commands()) + "." + pressure},
    };
    for (const auto& c : cases) {
        h().noteTray(c.tray);
        h().handle(Command::plain(Command::Kind::freeNow));
        EXPECT_EQ(newest(), c.says);
    }
}

// A force quit chosen in the menu is one line of the log, naming what was quit and who asked; one
// that finds the app gone or its pid taken is one line saying it was not done.
TEST_F(ReliefTexts, AForceQuitFromTheMenuIsOneLineNamingWhatAndWhoAsked) {
    processes->add(700, "editor");
    control->starts[700] = 5000;
    make();
    h().forceQuitApp(ProcessRef{700, 5000}, "Text Editor", true, "Tolvar's menu");
    EXPECT_EQ(control->pidsOf(Kind::kill), std::vector<pid_t>{700});
    auto lines = logged("Text Editor");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Force quit Text Editor, which had stopped responding, as asked from Tolvar's menu"),
              std::string::npos)
        << lines[0];
    auto notices = Notices::load(Paths::notices());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].why, "force quit by you from Tolvar's menu after it stopped responding");

    // The pid names another program now: nothing is killed, and the one line says so.
    control->starts[700] = 6000;
    h().forceQuitApp(ProcessRef{700, 5000}, "Text Editor", false, "Tolvar's menu");
    EXPECT_EQ(control->pidsOf(Kind::kill).size(), 1u);
    lines = logged("Text Editor");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("Didn't force quit Text Editor (asked from Tolvar's menu)"), std::string::npos) << lines[1];
    EXPECT_EQ(Notices::load(Paths::notices()).size(), 1u);
}
