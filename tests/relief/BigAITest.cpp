/*
 * Checks the handling of big AI models that share memory: who holds one, which Ollama models to
 * unload, what the user is told, and the HTTP client that lists and unloads them. Process and
 * model lists go through the holder rule into a plan, and the plan's holders, with the names
 * unloaded and the apps not answering, go into the text. The client tests cover addresses and
 * reply bodies first, then run the whole path against a server on this machine, where the parsed
 * models feed the plan and its choices go back as unload requests.
 */
#include "relief/BigAI.hpp"

#include <gtest/gtest.h>

#include <string>

#include "LoopbackServer.hpp"
#include "foundation/JsonCoding.hpp"

using namespace tolvar;
using tolvar::test::LoopbackServer;
using Process = BigAI::Process;

namespace {

const Date t0{1'700'000'000};

// The last three flags are app, known AI server and Ollama, so this builds a known server that is
// neither an app nor Ollama. Graphics memory stays 0, which leaves the server flag as the sole
// reason for it to count.
Process aiServer(std::int32_t pid, std::string name, double gb) {
    return {pid, std::move(name), gb, 0, false, true, false};
}
Process ollamaProcess(std::int32_t pid, double gb) { return {pid, "ollama", gb, 0, false, true, true}; }
// Without expiresIn the model has no expiry date at all, a case the plan orders differently from a
// far-off date.
OllamaModel model(std::string name, double gb, std::optional<double> expiresIn = std::nullopt) {
    OllamaModel m{std::move(name), gb, std::nullopt};
    if (expiresIn) m.expires = t0 + *expiresIn;
    return m;
}
std::vector<std::string> names(const std::vector<OllamaModel>& models) {
    std::vector<std::string> out;
    for (const auto& m : models) out.push_back(m.name);
    return out;
}

}  // namespace

// ---- holders and plan ------------------------------------------------------------------------

TEST(BigAIHolders, WhoCountsAsHoldingABigModel) {
    std::vector<Process> processes{
        aiServer(10, "LM Studio", 4.0),                 // exactly minGB: big
        {11, "trainer", 5, 2.0, false, false, false},   // exactly 2 GB of graphics memory, not an app
        {12, "Game", 9, 6.0, true, false, false},       // an app with graphics memory: no
        {13, "Local AI.app", 6, 0, true, true, false},  // an app that is a known AI server: yes
        aiServer(14, "small", 3.99),                    // below minGB
        ollamaProcess(15, 30),                          // counted through its models
        {16, "render", 5, 1.99, false, false, false},   // not enough graphics memory
    };
    // The 4.0 limit is inclusive for models and processes alike: llama3 and LM Studio at exactly
    // 4.0 stay, while small at 3.99 and tiny at 1 drop out. The Ollama process with 30 GB is
    // skipped, or its memory would count twice beside its models. Result order is by size: 6, 5,
    // 4, 4.
    auto holders = BigAI::holders(processes, {model("llama3", 4.0), model("tiny", 1)}, 4.0);
    std::vector<BigAIHolder> expected{
        {"Local AI.app", 6, 13, std::nullopt},
        {"trainer", 5, 11, std::nullopt},
        {"llama3 in Ollama", 4, std::nullopt, "llama3"},  // ties: models before processes
        {"LM Studio", 4, 10, std::nullopt},
    };
    EXPECT_EQ(holders, expected);
}

// Unloading needs at least two big holders, an idle Ollama and both switches on. If all holders
// are Ollama models, the one expiring last is kept; if a process outside Ollama holds a big model
// too, each big Ollama model goes.
TEST(BigAIPlan, WhatIsUnloaded) {
    Config::BigAI on;
    Config::BigAI noUnload;
    noUnload.unloadIdleOllama = false;
    Config::BigAI disabled;
    disabled.enabled = false;

    struct Case {
        const char* what;
        std::vector<Process> processes;
        std::vector<OllamaModel> models;
        bool idle;
        Config::BigAI config;
        std::vector<std::string> unload;
    };
    // With late expiring at t0 + 600 and soon at t0 + 60, late survives when the two are alone,
    // but both go once LM Studio holds 9 GB. The list runs from soonest expiry to latest, with no
    // expiry ahead of both. The 1 GB model is under the limit and is left loaded.
    const std::vector<Case> cases{
        {"one big model alone", {}, {model("a", 8, 60)}, true, on, {}},
        {"two Ollama models keep the one expiring last",
         {},
         {model("late", 8, 600), model("soon", 8, 60)},
         true,
         on,
         {"soon"}},
        {"a big model outside Ollama unloads both",
         {aiServer(7, "LM Studio", 9)},
         {model("late", 8, 600), model("soon", 8, 60)},
         true,
         on,
         {"soon", "late"}},
        {"no expiry goes first",
         {aiServer(7, "LM Studio", 9)},
         {model("soon", 8, 60), model("never", 8), model("small", 1)},
         true,
         on,
         {"never", "soon"}},
        {"Ollama busy", {aiServer(7, "LM Studio", 9)}, {model("a", 8, 60), model("b", 8, 70)}, false, on, {}},
        {"unloading off", {aiServer(7, "LM Studio", 9)}, {model("a", 8, 60)}, true, noUnload, {}},
        {"checks off", {aiServer(7, "LM Studio", 9)}, {model("a", 8, 60)}, true, disabled, {}},
        {"two processes, no model", {aiServer(7, "a", 9), aiServer(8, "b", 9)}, {model("small", 1)}, true, on, {}},
    };
    for (const auto& c : cases) {
        auto plan = BigAI::plan(c.processes, c.models, c.idle, c.config);
        EXPECT_EQ(names(plan.unload), c.unload) << c.what;
    }

    // A lone big model is still reported as a holder, so a caller has to ask tooMany() and not
    // just look for a non-empty list.
    auto single = BigAI::plan({}, {model("a", 8)}, true, on);
    EXPECT_EQ(single.holders.size(), 1u);
    EXPECT_FALSE(single.tooMany());
}

// ---- texts -----------------------------------------------------------------------------------

TEST(BigAIText, JoinedNames) {
    EXPECT_EQ(BigAI::joined({}), "");
    EXPECT_EQ(BigAI::joined({"a"}), "a");
    EXPECT_EQ(BigAI::joined({"a", "b"}), "a and b");
    EXPECT_EQ(BigAI::joined({"a", "b", "c"}), "a, b and c");
}

// The closing hint depends on what is left after the unloads. It appears when an app is down or
// when two or more holders remain, and it gives a stop command just for Ollama models still
// loaded. In the first case qwen:7b was unloaded, so llama3:70b is the one model with a command.
TEST(BigAIText, WholeTexts) {
    BigAIPlan three{{{"llama3:70b in Ollama", 40, std::nullopt, "llama3:70b"},
                     {"LM Studio", 8, 7, std::nullopt},
                     {"qwen:7b in Ollama", 5, std::nullopt, "qwen:7b"}},
                    {}};
    EXPECT_EQ(BigAI::text(three, {"qwen:7b"}, {}),
              "Two big AI models are running at once: llama3:70b in Ollama (40.0 GB), LM Studio (8.0 GB) and "
              "qwen:7b in Ollama (5.0 GB). Each slows the other down and swap fills. Tolvar unloaded qwen:7b from "
              "Ollama, which was idle; Ollama loads it again on its next request. To free one now: Free memory now "
              "offers to stop a local AI server, and `ollama stop llama3:70b` unloads llama3:70b.");

    // One holder is enough for the hint here because an app is not answering. The number of such
    // apps also switches the verb between "isn't" and "aren't".
    BigAIPlan one{{{"LM Studio", 8, 7, std::nullopt}}, {}};
    EXPECT_EQ(BigAI::text(one, {}, {"Shop"}),
              "Shop isn't answering while big AI models hold memory: LM Studio (8.0 GB). To free one now: Free memory "
              "now offers to stop a local AI server.");
    EXPECT_EQ(BigAI::text(one, {}, {"Shop", "API"}),
              "Shop and API aren't answering while big AI models hold memory: LM Studio (8.0 GB). To free one now: "
              "Free memory now offers to stop a local AI server.");
    EXPECT_EQ(BigAI::text(one, {}, {}),
              "Two big AI models are running at once: LM Studio (8.0 GB). Each slows the "
              "other down and swap fills.")
        << "one kept holder and nothing down: no hint";

    // Two holders less the unloaded a leaves one, so the first text ends without a hint. With
    // nothing unloaded both remain, and the commands for a and b are joined by "and".
    BigAIPlan unloadedAll{{{"a in Ollama", 8, std::nullopt, "a"}, {"b in Ollama", 6, std::nullopt, "b"}}, {}};
    EXPECT_EQ(BigAI::text(unloadedAll, {"a"}, {}),
              "Two big AI models are running at once: a in Ollama (8.0 GB) and b in Ollama (6.0 GB). Each slows the "
              "other down and swap fills. Tolvar unloaded a from Ollama, which was idle; Ollama loads it again on its "
              "next request.");
    EXPECT_EQ(BigAI::text(unloadedAll, {}, {}),
              "Two big AI models are running at once: a in Ollama (8.0 GB) and b in Ollama (6.0 GB). Each slows the "
              "other down and swap fills. To free one now: Free memory now offers to stop a local AI server, and "
              "`ollama stop a` unloads a and `ollama stop b` unloads b.");
}

// Model and app names come from outside, and the text offers commands to paste into a shell. A
// name with a backtick, semicolon or space therefore gets no command, while ok:1b in the same plan
// keeps its own. Line breaks must not reach the text from either kind of name.
TEST(BigAIText, NamesFromTheServerStayOnOneLineAndOutOfCommands) {
    std::string hostile = "evil`; rm -rf ~`\nnext";
    BigAIPlan plan{{{hostile + " in Ollama", 8, std::nullopt, hostile}, {"ok:1b in Ollama", 6, std::nullopt, "ok:1b"}},
                   {}};
    std::string text = BigAI::text(plan, {}, {"Shop\r\nAPI"});
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find("ollama stop evil"), std::string::npos);
    EXPECT_NE(text.find("`ollama stop ok:1b` unloads ok:1b."), std::string::npos);

    // Accepted names use ASCII letters, digits, dots, colons, slashes, hyphens and underscores. An
    // empty name is refused, as is one with a space, quote, shell character or non-ASCII letter.
    for (const char* name : {"llama3.1:8b-instruct-q4_K_M", "hf.co/org/model:Q4", "a-b_c"})
        EXPECT_TRUE(BigAI::safeInCommand(name)) << name;
    for (const char* name : {"", "a b", "a;b", "a`b", "a$b", "mödel", "a\tb", "a'b"})
        EXPECT_FALSE(BigAI::safeInCommand(name)) << name;
}

// ---- the Ollama client -----------------------------------------------------------------------

TEST(OllamaBase, FromPorts) {
    // Ollama's usual port 11434 wins wherever it stands in the list. Without it the first port is
    // taken, and an empty list gives no base.
    EXPECT_EQ(Ollama::base(std::vector<int>{8080, 11434}), "http://127.0.0.1:11434");
    EXPECT_EQ(Ollama::base(std::vector<int>{8080, 9000}), "http://127.0.0.1:8080");
    EXPECT_FALSE(Ollama::base(std::vector<int>{}).has_value());
}

TEST(OllamaBase, FromAHostText) {
    struct Case {
        std::optional<std::string> host;
        std::optional<std::string> base;
    };
    const Case cases[] = {
        {std::nullopt, "http://127.0.0.1:11434"},
        {" \t ", "http://127.0.0.1:11434"},
        {"0.0.0.0:8080", "http://127.0.0.1:8080"},
        {"localhost", "http://localhost:11434"},
        {"http://[::1]:9000", "http://[::1]:9000"},
        {"127.0.0.1:11434/some/path?q=1", "http://127.0.0.1:11434"},
        {"http://:7000", "http://127.0.0.1:7000"},
        {"HTTP://localhost:1", std::nullopt},
        {"https://localhost:11434", std::nullopt},
        {"192.168.1.5:11434", std::nullopt},
        {"ollama.example.com", std::nullopt},
        {"LOCALHOST", std::nullopt},
        {"127.0.0.2", std::nullopt},
        {"local host", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Ollama::base(c.host), c.base) << c.host.value_or("(none)");
}

TEST(OllamaReply, LoadedModelsFromAReplyBody) {
    // Sizes are bytes divided by 2^30, so 5368709120 becomes 5. The first date, 14:38:31.5 at
    // -07:00, is 21:38:31.5 UTC, hence at + 0.5. A bad size reads as 0 and a bad date as none, and
    // a name that is not a string falls back to the model field. An entry with neither is dropped
    // without failing the rest.
    auto models = Ollama::readLoaded(R"({"models": [
        {"name": "llama3:8b", "model": "other", "size": 5368709120, "expires_at": "2024-06-04T14:38:31.5-07:00"},
        {"model": "qwen:7b", "size": "big", "expires_at": "2024-06-04T21:38:31Z"},
        {"size": 1},
        {"name": 3, "model": "x", "size": 1073741824, "expires_at": "tomorrow"},
        {"name": "y", "expires_at": 17}
    ], "other": true})");
    ASSERT_TRUE(models.has_value());
    Date at = *parseISODate("2024-06-04T21:38:31Z");
    std::vector<OllamaModel> expected{
        {"llama3:8b", 5, at + 0.5}, {"qwen:7b", 0, at}, {"x", 1, std::nullopt}, {"y", 0, std::nullopt}};
    EXPECT_EQ(*models, expected);

    EXPECT_EQ(Ollama::readLoaded(R"({"models": []})"), std::vector<OllamaModel>{});
    // An empty list is a valid answer, namely that nothing is loaded, and must stay distinct from
    // these bodies, which give no answer. An array element that is not an object spoils the whole
    // reply, unlike an object without a name.
    for (const char* body : {"", "not json", "[]", R"({"models": {}})", R"({"models": [1]})", R"({"nope": []})"})
        EXPECT_FALSE(Ollama::readLoaded(body).has_value()) << body;
}

TEST(OllamaReply, InternetDates) {
    // The offset is subtracted to reach UTC: 05:04:05 at +02:00 is 03:04:05, and 23:34:05 at
    // -03:30 is 03:04:05 on the next day.
    Date at = *parseISODate("2024-01-02T03:04:05Z");
    EXPECT_EQ(Ollama::readInternetDate("2024-01-02T03:04:05Z"), at);
    EXPECT_EQ(Ollama::readInternetDate("2024-01-02T03:04:05.25Z"), at + 0.25);
    EXPECT_EQ(Ollama::readInternetDate("2024-01-02T05:04:05+02:00"), at);
    EXPECT_EQ(Ollama::readInternetDate("2024-01-01T23:34:05.000-03:30"), at);
    // The form is strict: a T between date and time, digits after a decimal point, and a Z or an
    // offset with a colon. Month 13 and an offset of 24 hours are out of range.
    for (const char* text : {"2024-01-02", "2024-01-02T03:04:05", "2024-01-02T03:04:05.Z", "2024-13-02T03:04:05Z",
                             "2024-01-02T03:04:05+0200", "2024-01-02 03:04:05Z", "2024-01-02T03:04:05+24:00"})
        EXPECT_FALSE(Ollama::readInternetDate(text).has_value()) << text;
}

TEST(OllamaReply, UnloadBodyIsWrittenByTheJsonWriter) {
    // Pasted into the body as plain text, this name would close its own string and add a second
    // keep_alive. Parsing the body back must give the name unchanged and just the three expected
    // fields.
    std::string name = "a\"},\"keep_alive\":999,\"x\":{\"";
    auto j = parseJSON(Ollama::unloadBody(name));
    ASSERT_TRUE(j.has_value());
    EXPECT_EQ(*j, (json{{"model", name}, {"keep_alive", 0}, {"stream", false}}));
}

TEST(OllamaServer, ListsAndUnloadsAgainstAFakeServer) {
    std::string psReply = R"({"models":[{"name":"llama3:70b","size":42949672960,"expires_at":"2030-01-01T00:00:00Z"},)"
                          R"({"name":"qwen:7b","size":5368709120}]})";
    // The handler reads psReply by reference while the server runs, so the string is declared
    // first and outlives the server.
    LoopbackServer server([&](const std::string& request) {
        if (request.starts_with("GET /api/ps ")) return LoopbackServer::Reply{LoopbackServer::reply(200, psReply)};
        if (request.starts_with("POST /api/generate ")) return LoopbackServer::Reply{LoopbackServer::reply(200, "{}")};
        return LoopbackServer::Reply{LoopbackServer::reply(404, "")};
    });
    ASSERT_TRUE(server.listening());
    auto base = Ollama::base(std::vector<int>{server.port()});
    ASSERT_TRUE(base.has_value());

    auto models = Ollama::loaded(*base);
    ASSERT_TRUE(models.has_value());
    ASSERT_EQ(models->size(), 2u);
    EXPECT_EQ((*models)[0].name, "llama3:70b");
    EXPECT_DOUBLE_EQ((*models)[0].gb, 40);
    EXPECT_DOUBLE_EQ((*models)[1].gb, 5);

    // The plan from that reply, with LM Studio holding a big model too.
    auto plan = BigAI::plan({aiServer(9, "LM Studio", 9)}, *models, true, Config::BigAI{});
    // LM Studio is a holder outside Ollama, so both models go. qwen:7b has no expires_at in the
    // reply and is ordered ahead of the one that expires in 2030.
    EXPECT_EQ(names(plan.unload), (std::vector<std::string>{"qwen:7b", "llama3:70b"}));
    for (const auto& m : plan.unload) EXPECT_TRUE(Ollama::unload(m.name, *base));

    auto requests = server.requests();
    // One listing and two unloads make three requests, kept in the order they were sent. That
    // makes index 1 the unload of qwen:7b.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0].starts_with("GET /api/ps HTTP/1.1\r\n"));
    EXPECT_NE(requests[0].find("User-Agent: Tolvar\r\n"), std::string::npos);
    // The body starts after the blank line that ends the headers, and the 4 skips its "\r\n\r\n".
    auto body = parseJSON(requests[1].substr(requests[1].find("\r\n\r\n") + 4));
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, (json{{"model", "qwen:7b"}, {"keep_alive", 0}, {"stream", false}}));
    EXPECT_NE(requests[1].find("Content-Type: application/json\r\n"), std::string::npos);
}

// Listing needs status 200 and a readable body, while unloading goes by the status alone. The 200
// reply with HTML therefore fails the listing but counts as a successful unload, and 201 fails
// both.
TEST(OllamaServer, AnythingButStatus200IsNoAnswer) {
    for (auto reply : {LoopbackServer::reply(404, R"({"models":[]})"), LoopbackServer::reply(200, "<html>"),
                       LoopbackServer::reply(201, R"({"models":[]})")}) {
        LoopbackServer server([&](const std::string&) { return LoopbackServer::Reply{reply}; });
        ASSERT_TRUE(server.listening());
        auto base = *Ollama::base(std::vector<int>{server.port()});
        EXPECT_FALSE(Ollama::loaded(base).has_value()) << reply;
        EXPECT_EQ(Ollama::unload("m", base), reply.starts_with("HTTP/1.1 200")) << reply;
    }
    EXPECT_FALSE(Ollama::fetch("http://192.168.1.5:11434/api/ps", std::nullopt, 1).has_value());
}
