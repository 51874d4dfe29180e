/*
 * Checks the code that drives the container tool, without a real engine. FakeDocker puts a script
 * in the tool's place that records each command line and answers as the test asks, so both the
 * parsing and the order of commands can be checked. ScopedProgramOverride with no path stands for
 * a machine without the tool. DockerWatch keeps state between polls, so its updates must be read
 * in sequence. Starting again takes its pause and its app opening as hooks, so no test waits or
 * opens anything.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "ChildProcess.hpp"
#include "TempHome.hpp"
#include "platform/ProgramLocator.hpp"
#include "services/Docker.hpp"

using namespace tolvar;

namespace {

// A container tool written as a script: it notes every call, one line of arguments each, and
// answers each command line as the test says.
struct FakeDocker {
    // Declared first because calls and path lie inside it. Members are destroyed in reverse, so
    // the override ends before the folder does.
    test::TempDir dir;
    std::string calls = dir / "calls";
    std::string path;
    std::unique_ptr<ScopedProgramOverride> use;

    explicit FakeDocker(const std::string& answers) {
        // The call is logged before the case runs, so failing and timed-out calls are recorded
        // too.
        path = dir.write("docker",
                         "#!/bin/bash\necho \"$*\" >> '" + calls + "'\ncase \"$*\" in\n" + answers + "\nesac\n", 0755);
        use = std::make_unique<ScopedProgramOverride>("docker", path);
    }
    std::string called() const { return test::slurp(calls); }
};

}  // namespace

TEST(Docker, SizesReadInTheToolsOwnDecimalUnits) {
    // Text after the unit, as in 1.2GB (50%), is ignored. Binary units give 0 instead of a wrong
    // figure, and so do inf and nan, which C number parsing would accept.
    struct {
        const char* text;
        double gb;
    } cases[] = {{"1.2GB (50%)", 1.2}, {" 512MB ", 0.512},   {"3.5kB", 0.0000035},
                 {"3.5KB", 0.0000035}, {"12B", 0.000000012}, {"1.1TB", 1100},
                 {"N/A", 0},           {"1.5GiB", 0},        {"", 0},
                 {"\t2GB\t", 2},       {"infGB", 0},         {"nanMB", 0}};
    for (const auto& c : cases) EXPECT_NEAR(Docker::gigabytes(c.text), c.gb, 1e-12) << c.text;
}

TEST(Docker, TheDiskReportGivesEachFigureAndTheClearablePart) {
    std::string report =
        "{\"Type\":\"Images\",\"Size\":\"2GB\"}\n{\"Type\":\"Build Cache\",\"Size\":\"1.5GB\"}\nnot json\n"
        "{\"Type\":\"Local Volumes\",\"Size\":\"300MB\"}\n";
    // Clearable is build cache plus untagged images, 1.5 + 0.2 = 1.7; the 2 GB of all images and
    // the volumes are not in it. With no containers line that figure stays 0.
    auto disk = Docker::parseDisk(report, "200MB\n0B\n");
    EXPECT_DOUBLE_EQ(disk.imagesGB, 2);
    EXPECT_DOUBLE_EQ(disk.buildCacheGB, 1.5);
    EXPECT_DOUBLE_EQ(disk.volumesGB, 0.3);
    EXPECT_DOUBLE_EQ(disk.danglingImagesGB, 0.2);
    EXPECT_DOUBLE_EQ(disk.containersGB, 0);
    EXPECT_DOUBLE_EQ(disk.clearableGB(), 1.7);
    EXPECT_EQ(
        Docker::clearedText(disk.clearableGB()),
        "Cleared Docker's build cache and untagged images (about 1.7 GB). Containers and volumes were not touched.");

    // The last line of a type wins, whatever its case, and a size that isn't text counts as 0.
    // Lines without a text type are skipped, so the 2 GB stays.
    struct {
        const char* report;
        double imagesGB;
    } lines[] = {
        {"{\"Type\":\"Images\",\"Size\":\"2GB\"}\n{\"Type\":\"images\"}\n", 0},  // a later line without a size: 0
        {"{\"Type\":\"Images\",\"Size\":\"2GB\"}\n{}\n[1]\n{\"Type\":3,\"Size\":\"9GB\"}\n", 2},
        {"{\"Type\":\"Images\",\"Size\":4}\n", 0},
    };
    for (const auto& l : lines) EXPECT_DOUBLE_EQ(Docker::parseDisk(l.report, "").imagesGB, l.imagesGB) << l.report;
}

TEST(Docker, StatesAreCountedAndListingsParsed) {
    EXPECT_EQ(Docker::countStates("running\nExited\n\n  paused  \ncreated\n"),
              (std::pair<std::int64_t, std::int64_t>{2, 2}));
    EXPECT_EQ(Docker::countStates("Restarting\n \t\n"), (std::pair<std::int64_t, std::int64_t>{1, 0}));
    // At least three fields and an id are needed: b2 and the row without an id drop out, while
    // c3's fourth field is ignored. Restarting counts as running.
    auto listed = Docker::parseContainers("a1\tweb\tRestarting\nb2\tdb\nc3\tcache\texited\textra\n\tnoid\trunning\n");
    EXPECT_EQ(listed, (std::vector<DockerContainer>{{"a1", "web", true}, {"c3", "cache", false}}));
}

TEST(Docker, TheEngineComesFromAppsThenProcessNames) {
    struct {
        std::vector<std::string> apps, processes;
        std::optional<std::string> engine;
    } cases[] = {
        {{"OrbStack", "Docker"}, {}, "OrbStack"},
        {{"Docker"}, {}, "Docker Desktop"},
        {{"docker desktop"}, {}, std::nullopt},
        {{}, {"colima-vm"}, "Colima"},
        {{}, {"limactl"}, "Colima"},
        {{}, {"containerd", "dockerd"}, "Docker"},
        {{}, {"containerd"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Docker::engine(c.apps, c.processes), c.engine);
    EXPECT_TRUE(Docker::isEngineProcess("com.docker.backend"));
    EXPECT_TRUE(Docker::isEngineProcess("OrbStack Helper"));
    EXPECT_FALSE(Docker::isEngineProcess("containerd"));
}

TEST(Docker, TheWatchReportsWentDownAtTheSecondUnansweredPollAndBack) {
    DockerContainer a{"a1", "a", true}, b{"b2", "b", true};
    using Change = DockerWatch::Change;
    std::optional<std::vector<DockerContainer>> none;

    DockerWatch empty;
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(empty.update(none)) << "nothing ran: nothing to report";

    DockerWatch once;
    once.update(std::vector{a});
    EXPECT_FALSE(once.update(none));
    EXPECT_FALSE(once.update(std::vector{a})) << "one unanswered poll is tolerated";

    DockerWatch w;
    w.update(std::vector{a, b});
    EXPECT_FALSE(w.update(none));
    // The second silent poll in a row reports, naming what ran before. Further silence adds
    // nothing, and missing() keeps the list for the return.
    EXPECT_EQ(w.update(none), (Change{Change::Kind::wentDown, {a, b}}));
    EXPECT_FALSE(w.update(none)) << "said once";
    EXPECT_EQ(w.missing(), (std::vector{a, b}));
    DockerContainer aStopped{"a1", "a", false};
    EXPECT_EQ(w.update(std::vector{aStopped}), (Change{Change::Kind::back, {a}})) << "b is no longer listed";
    EXPECT_FALSE(w.down);
}

TEST(Docker, WithoutAToolNothingRunsAndNothingStarts) {
    ScopedProgramOverride none("docker", std::nullopt);
    EXPECT_FALSE(Docker::cli());
    EXPECT_FALSE(Docker::run({"ps"}, 5));
    EXPECT_FALSE(Docker::containers());
    EXPECT_FALSE(Docker::startCommand("Docker Desktop"));
    std::vector<std::string> opened;
    int pauses = 0;
    // The fake pause returns at once and is counted: 24 pauses over the two minutes in the message
    // works out at 5 s each. The engine Docker Desktop is opened as the app Docker, once.
    Docker::StartHooks hooks{[&](double) { ++pauses; }, [&](const std::string& app) { opened.push_back(app); }};
    EXPECT_EQ(
        Docker::startAgain("Docker Desktop", {}, hooks),
        "Docker Desktop didn't start answering within two minutes. Open Docker to see why (a full disk stops it).");
    EXPECT_EQ(opened, std::vector<std::string>{"Docker"});
    EXPECT_EQ(pauses, 24);
}

TEST(Docker, OnlyAToolThatExitsZeroInTimeAnswers) {
    // exec makes the sleep take over the script's own process, so ending that process ends the
    // sleep too. Output before a failure or a timeout is discarded.
    FakeDocker fake("fail) echo partial; exit 1 ;;\nslow) echo partial; exec sleep 300 ;;\n*) echo fine ;;");
    EXPECT_FALSE(Docker::run({"fail"}, 5));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Docker::run({"slow"}, 0.3));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "ended at its limit";
    EXPECT_EQ(Docker::run({"ok"}, 5), "fine\n");
}

TEST(Docker, AChildHoldingTheOutputOpenDoesNotKeepTheReader) {
    test::TempDir dir;
    std::string pidFile = dir / "child";
    // The background sleep inherits the output pipe. Waiting for the pipe to close would last
    // until the 120 s limit, so finishing under 60 s shows that the tool's own exit is enough.
    FakeDocker fake("*) sleep 300 & echo $! > '" + pidFile + "'; echo listed ;;");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Docker::run({"ps"}, 120), "listed\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "not held until the limit";
    // The script's own child was started by this test, so it ends with it.
    pid_t child = std::stoi(test::slurp(pidFile));
    // kill with 0 or a negative number reaches whole groups of processes, so such an id must not
    // get through.
    if (child > 1) ::kill(child, SIGKILL);
}

TEST(Docker, ClearingMeasuresThenPrunesBothAndGivesTheEstimate) {
    FakeDocker fake(
        "'system df --format {{json .}}') printf '%s\\n' '{\"Type\":\"Build Cache\",\"Size\":\"1.5GB\"}' ;;\n"
        "'images -f dangling=true --format {{.Size}}') printf '200MB\\n0B\\n' ;;\n"
        "*) ;;");
    auto [text, gb] = Docker::clearRebuildable();
    EXPECT_NEAR(gb, 1.7, 1e-9);
    EXPECT_EQ(
        text,
        "Cleared Docker's build cache and untagged images (about 1.7 GB). Containers and volumes were not touched.");
    // Both measurements must come before the prunes; afterwards the space would already be gone
    // and the estimate near 0.
    EXPECT_EQ(fake.called(),
              "system df --format {{json .}}\nimages -f dangling=true --format {{.Size}}\nbuilder prune -f\nimage "
              "prune -f\n");

    ScopedProgramOverride none("docker", std::nullopt);
    EXPECT_EQ(
        Docker::clearRebuildable().first,
        "Cleared Docker's build cache and untagged images (about 0.0 GB). Containers and volumes were not touched.");
}

TEST(Docker, StartingAgainStartsOnlyListedContainersThatAreNotRunning) {
    FakeDocker fake(
        "'ps -a --format {{.ID}}\t{{.Names}}\t{{.State}}') printf "
        "'a1\\ta\\texited\\nb2\\tb\\texited\\nc3\\tc\\trunning\\n' ;;\n"
        "'start a1') exit 0 ;;\n'start b2') exit 1 ;;\n*) ;;");
    // Keeps a real orbctl on the machine from being used for OrbStack.
    ScopedProgramOverride noOrbctl("orbctl", std::nullopt);
    Docker::StartHooks hooks{[](double) {}, [](const std::string&) {}};
    // Four outcomes: a starts, b fails to start, c runs already, and z is no longer listed, so it
    // is neither started nor mentioned.
    std::vector<DockerContainer> wanted{{"a1", "a", true}, {"b2", "b", true}, {"c3", "c", true}, {"z9", "z", true}};
    EXPECT_EQ(Docker::startAgain("OrbStack", wanted, hooks),
              "OrbStack is answering again. Started a, which were running before. Couldn't start b.");
    EXPECT_EQ(Docker::startAgain("OrbStack", {{"b2", "b", true}}, hooks),
              "OrbStack is answering again. Couldn't start b.");
    EXPECT_EQ(Docker::startAgain("OrbStack", {{"c3", "c", true}}, hooks),
              "OrbStack is answering again; its containers came back by themselves.");
}
