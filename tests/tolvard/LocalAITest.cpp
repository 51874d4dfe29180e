#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "HelperInProcess.hpp"
#include "LoopbackServer.hpp"
#include "ScopedEnv.hpp"
#include "foundation/Command.hpp"
#include "foundation/Paths.hpp"
#include "relief/Notices.hpp"

using namespace tolvar;
using namespace tolvar::test;
using Kind = RecordingProcessControl::Act::Kind;

namespace {

// Pids far above any the machine hands out; only the recording seam acts on them.
constexpr pid_t serverPid = 4'190'301;

class LocalAI : public HelperInProcess {
protected:
    void tick(double seconds) {
        advance(seconds);
        h().tick();
    }
};

}  // namespace

TEST_F(LocalAI, AnIdleServerIsAnnouncedThenStoppedAndSaidOnceItEnded) {
    config.agents.stopIdle = true;
    config.alerts.warnBeforeStopMinutes = 2;
    processes->add(serverPid, proc("llama-server", 5));
    tick(0);
    tick(7200);
    EXPECT_EQ(events("Stopping llama-server (5.0 GB) in 2 minutes: a local AI server idle for 2 hours").size(), 1u);
    EXPECT_TRUE(control->acts.empty());
    tick(60);
    EXPECT_TRUE(control->acts.empty());
    tick(60);
    EXPECT_EQ(control->pidsOf(Kind::terminate), (std::vector<pid_t>{serverPid}));
    auto notices = Notices::load(Paths::notices());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].what, "llama-server");
    EXPECT_EQ(notices[0].why, "idle for 2 hours while holding 5.0 GB");

    control->gone.insert(serverPid);
    processes->remove(serverPid);
    tick(10);
    EXPECT_EQ(events("Stopped llama-server: idle for 2 hours while holding 5.0 GB.").size(), 1u);
    EXPECT_TRUE(events("has been idle for").empty()) << "stopped, not suggested";
    EXPECT_EQ(control->pidsOf(Kind::terminate).size(), 1u);
}

TEST_F(LocalAI, WhilePausedAnIdleServerIsNotStopped) {
    config.agents.stopIdle = true;
    config.alerts.warnBeforeStopMinutes = 0;
    processes->add(serverPid, proc("llama-server", 5));
    tick(0);
    h().handle(Command::pause(1440));
    tick(3600);
    tick(3600);
    tick(60);
    EXPECT_TRUE(control->acts.empty());
}

// A loopback server answering as Ollama with two big idle models: the one Ollama would drop first
// is unloaded, once; a notice and one alert tell of it.
TEST_F(LocalAI, OfTwoIdleBigModelsTheOneDueFirstIsUnloaded) {
    std::mutex lock;
    std::vector<std::string> loaded{"llama3:70b", "qwen:32b"};
    const std::map<std::string, std::pair<double, std::string>> models{{"llama3:70b", {40, "2030-01-01T10:00:00Z"}},
                                                                       {"qwen:32b", {20, "2030-01-01T12:00:00Z"}}};
    // Ollama's own address: with no Ollama process found listening, that is where it is asked.
    LoopbackServer ollama(
        [&](const std::string& request) {
            std::lock_guard<std::mutex> held(lock);
            if (request.rfind("GET /api/ps", 0) == 0) {
                nlohmann::json list = nlohmann::json::array();
                for (const auto& name : loaded)
                    list.push_back({{"name", name},
                                    {"size", models.at(name).first * fakeGiB},
                                    {"expires_at", models.at(name).second}});
                return LoopbackServer::Reply{LoopbackServer::reply(200, nlohmann::json{{"models", list}}.dump())};
            }
            if (request.rfind("POST /api/generate", 0) == 0) {
                auto body = nlohmann::json::parse(request.substr(request.find("\r\n\r\n") + 4));
                std::erase(loaded, body["model"].get<std::string>());
                return LoopbackServer::Reply{LoopbackServer::reply(200, "{}")};
            }
            return LoopbackServer::Reply{LoopbackServer::reply(404, "")};
        },
        "127.0.0.1");
    ASSERT_TRUE(ollama.listening());
    // With no Ollama process found listening, the helper asks where OLLAMA_HOST points.
    ScopedEnv ollamaHost("OLLAMA_HOST", "127.0.0.1:" + std::to_string(ollama.port()));
    config.bigAI.enabled = true;
    config.bigAI.unloadIdleOllama = true;
    FakeProcess server = proc("ollama", 0.5);
    server.path = "/usr/local/bin/ollama";
    processes->add(serverPid, server);

    tick(0);
    tick(30);
    EXPECT_EQ(ollama.requests().size(), 2u) << "quiet for 30 s only: only asked what it holds";
    tick(30);
    tick(30);
    tick(30);

    std::vector<std::string> unloads;
    for (const auto& request : ollama.requests())
        if (request.rfind("POST /api/generate", 0) == 0) unloads.push_back(request);
    ASSERT_EQ(unloads.size(), 1u);
    EXPECT_NE(unloads[0].find("\"model\":\"llama3:70b\""), std::string::npos) << unloads[0];
    auto notices = Notices::load(Paths::notices());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].what, "llama3:70b in Ollama (40.0 GB)");
    EXPECT_EQ(notices[0].why,
              "unloaded while it sat idle and qwen:32b in Ollama ran: two big models at once slow "
              "each other down and fill swap; Ollama loads it again on its next request");
    // Before that, one warning that two big models run at once (the repeat limit holds it back after).
    EXPECT_EQ(events("Two big AI models are running at once").size(), 2u);
    EXPECT_EQ(events("Tolvar unloaded llama3:70b from Ollama").size(), 1u);
}

// Another user's Ollama is never asked anything: the helper acts only on its own user's programs.
TEST_F(LocalAI, AnotherUsersServerIsNeverAsked) {
    LoopbackServer ollama([](const std::string&) { return LoopbackServer::Reply{LoopbackServer::reply(200, "{}")}; },
                          "127.0.0.1");
    ASSERT_TRUE(ollama.listening());
    // With no Ollama process found listening, the helper asks where OLLAMA_HOST points.
    ScopedEnv ollamaHost("OLLAMA_HOST", "127.0.0.1:" + std::to_string(ollama.port()));
    config.bigAI.enabled = true;
    config.bigAI.unloadIdleOllama = true;
    FakeProcess server = proc("ollama", 0.5);
    server.path = "/usr/local/bin/ollama";
    processes->add(serverPid, server);
    control->refuse[serverPid] = "it belongs to another user";
    for (double step : {0.0, 30.0, 30.0, 30.0, 30.0}) tick(step);
    EXPECT_TRUE(ollama.requests().empty());
}
