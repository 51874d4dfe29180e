/*
 * Checks how a service record becomes a program with arguments, how it is recognised from typed
 * text or from a running process, and how it is stored and fingerprinted. Two helpers build the
 * kinds of record the tests vary: a command service, whose program is the first element of its
 * command, and a tunnel service, whose cloudflared command line is put together from its name and
 * local URL. The last tests cover host extraction for the connection log and the device kinds with
 * their status row. Apart from one launch that looks at the real machine, expected values do not
 * depend on what is installed.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "TempHome.hpp"
#include "foundation/DeviceKind.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Service.hpp"
#include "foundation/UUID.hpp"
#include "services/ConnectionLog.hpp"

using namespace tolvar;
using Launch = Service::Launch;
using Args = std::vector<std::string>;

namespace {

// The id and name are fixed, so tests that compare whole services differ just in the fields they
// set themselves.
Service commandService(Args command) {
    Service s("s1", "Svc");
    s.command = std::move(command);
    return s;
}

// The command stays empty: a tunnel derives its command line from these two fields.
Service tunnelService(std::string name, std::string localURL) {
    Service s("t1", "Tunnel");
    s.kind = Service::Kind::cloudflareTunnel;
    s.tunnelName = std::move(name);
    s.localURL = std::move(localURL);
    return s;
}

}  // namespace

TEST(ServiceLaunch, CommandServices) {
    struct Case {
        Args command;
        std::optional<Launch> want;
    };
    // The first element must not be empty, since it names the program. Later empty elements are
    // real arguments and are kept in place: sh, "", x launches sh with two arguments.
    const Case cases[] = {
        {{"node", "server.js", "--port", "3000"}, Launch{"node", {"server.js", "--port", "3000"}}},
        {{"/usr/bin/python3"}, Launch{"/usr/bin/python3", {}}},
        {{"sh", "", "x"}, Launch{"sh", {"", "x"}}},
        {{}, std::nullopt},
        {{"", "server.js"}, std::nullopt},
    };
    for (const auto& [command, want] : cases) {
        EXPECT_EQ(commandService(command).launch([](const std::string&) { return true; }), want);
        EXPECT_EQ(commandService(command).launch(), want);  // the file system plays no part
    }
    // Tunnel fields play no part for a command service.
    Service s = commandService({"x"});
    // A tunnel name alone does not make a tunnel; the kind decides which fields launch() uses.
    s.tunnelName = "t";
    EXPECT_EQ(s.launch(), (Launch{"x", {}}));
}

TEST(ServiceLaunch, TunnelsFindCloudflaredInTheUsualPlacesInOrder) {
    // The tunnel name comes last, after the --url pair.
    const Args withURL{"tunnel", "--no-autoupdate", "run", "--url", "http://localhost:8080", "site"};
    struct Case {
        std::set<std::string> executables;
        std::string program;
    };
    // The set stands for the files that are executable. The cases fix the search order as
    // /opt/homebrew/bin, /usr/local/bin, /usr/bin, and then the bare name, which leaves the lookup
    // to PATH. The last case has both /usr/bin and /usr/local/bin and must give the latter.
    const Case cases[] = {
        {{}, "cloudflared"},
        {{"/usr/local/bin/cloudflared"}, "/usr/local/bin/cloudflared"},
        {{"/opt/homebrew/bin/cloudflared", "/usr/local/bin/cloudflared"}, "/opt/homebrew/bin/cloudflared"},
        {{"/usr/bin/cloudflared"}, "/usr/bin/cloudflared"},
        {{"/usr/bin/cloudflared", "/usr/local/bin/cloudflared"}, "/usr/local/bin/cloudflared"},
    };
    Service t = tunnelService("site", "http://localhost:8080");
    for (const Case& c : cases) {
        // The predicate replaces the file system check, so the order can be tested without
        // cloudflared being installed.
        auto isExecutable = [&](const std::string& p) { return c.executables.count(p) > 0; };
        EXPECT_EQ(t.launch(isExecutable), (Launch{c.program, withURL})) << c.program;
    }
    auto none = [](const std::string&) { return false; };
    // An empty local URL drops the --url flag along with its value; a flag left alone would take
    // the tunnel name as its value.
    EXPECT_EQ(tunnelService("site", "").launch(none),
              (Launch{"cloudflared", {"tunnel", "--no-autoupdate", "run", "site"}}));
    EXPECT_EQ(tunnelService("", "http://localhost:8080").launch(none), std::nullopt);
    // A tunnel without a name cannot be launched, and a filled command does not serve as a
    // fallback.
    Service withCommand = tunnelService("", "");
    withCommand.command = {"node"};
    EXPECT_EQ(withCommand.launch(none), std::nullopt);

    // On this machine: whatever it finds, the arguments are the same.
    auto real = t.launch();
    ASSERT_TRUE(real);
    EXPECT_EQ(real->arguments, withURL);
    // The program may be the bare name or a full path, depending on the machine, so just its
    // ending is checked.
    EXPECT_TRUE(real->program == "cloudflared" || real->program.ends_with("/cloudflared")) << real->program;
}

// The command gets the bare program name, not a path found on this machine, so the result is the
// same everywhere. A tunnel without a name has no command line to convert and comes back
// unchanged, still as a tunnel; a command service also comes back as it is.
TEST(ServiceLaunch, AsCommandKeepsEverythingButTheTunnelFields) {
    Service t = tunnelService("site", "http://localhost:8080");
    t.enabled = false;
    t.healthURL = "http://localhost:8080/health";
    t.needs = {"db"};
    // Starting from a full copy makes the comparison cover the untouched fields too, here enabled,
    // healthURL and needs.
    Service want = t;
    want.kind = Service::Kind::command;
    want.command = {"cloudflared", "tunnel", "--no-autoupdate", "run", "--url", "http://localhost:8080", "site"};
    want.tunnelName.clear();
    want.localURL.clear();
    EXPECT_EQ(t.asCommand(), want);
    Service unnamed = tunnelService("", "http://localhost:1");
    EXPECT_EQ(unnamed.asCommand(), unnamed);
    Service cmd = commandService({"x"});
    EXPECT_EQ(cmd.asCommand(), cmd);
}

// Unlike a status row, a service record writes its empty fields as well, such as tunnelName as "".
// The key count has to be raised when a field is added.
TEST(ServiceRecord, JsonFormWritesEveryKeyAndReadsStrictly) {
    Service s = commandService({"npm", "start"});
    s.environment = {{"A", "1"}};
    s.needs = {"db"};
    json j = s;
    EXPECT_EQ(j.size(), 15u);
    EXPECT_EQ(j["kind"], "command");
    EXPECT_EQ(j["tunnelName"], "");
    EXPECT_EQ(decodeJSON<Service>(j), s);

    // A missing key is refused even where a default would be easy to supply, as for environment or
    // onDemand.
    for (const char* key : {"id", "kind", "environment", "container", "onDemand"}) {
        json missing = j;
        missing.erase(key);
        EXPECT_FALSE(decodeJSON<Service>(missing)) << key;
    }
    struct Bad {
        const char* key;
        json value;
    };
    // Each case spoils one key of a valid record, so a refusal can come from that key alone. One
    // wrong element, the 1 in the command, is enough to refuse the whole list.
    for (const auto& [key, value] :
         {Bad{"kind", "Command"}, Bad{"kind", "tunnel"}, Bad{"enabled", 1}, Bad{"command", json::array({"x", 1})},
          Bad{"environment", json::array()}, Bad{"name", nullptr}}) {
        json bad = j;
        bad[key] = value;
        EXPECT_FALSE(decodeJSON<Service>(bad)) << key << " " << value.dump();
    }
    json tunnel = j;
    // This is the accepted spelling; the shorter "tunnel" is among the refused values above.
    tunnel["kind"] = "cloudflareTunnel";
    EXPECT_EQ(decodeJSON<Service>(tunnel)->kind, Service::Kind::cloudflareTunnel);
}

TEST(ServiceRecord, NewIdsAreEightLowerCaseHexDigits) {
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        std::string id = Service::newId();
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}"))) << id;
        ids.insert(id);
    }
    // Random ids may repeat, so the test does not demand 50 different ones: 46 are enough, while a
    // generator stuck on a few values still fails.
    EXPECT_GT(ids.size(), 45u);
    std::string uuid = randomUUID();
    // Upper case hex with a 4 at the start of the third group and 8, 9, A or B at the start of the
    // fourth, which is the form of a random version 4 UUID.
    EXPECT_TRUE(
        std::regex_match(uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << uuid;
}

TEST(ServiceNames, ProgramNameAndWhatATypedTextMatches) {
    // The program name is the last path component of the first command element, and empty for an
    // empty command.
    EXPECT_EQ(commandService({"/usr/local/bin/node", "x"}).programName(), "node");
    EXPECT_EQ(commandService({"npm"}).programName(), "npm");
    EXPECT_EQ(commandService({}).programName(), "");

    Service s = commandService({"x"});
    s.id = "ab12cd34";
    s.name = "Web Shop";
    struct Case {
        const char* text;
        bool want;
    };
    // The id must match exactly, letter case included. The name is compared without regard to case
    // after blanks are trimmed from both ends, among them the no-break space and the ideographic
    // space. A line break is not trimmed, inner blanks count, and text that is blank after
    // trimming matches nothing.
    for (const auto& [text, want] :
         {Case{"ab12cd34", true}, Case{"AB12CD34", false}, Case{"web shop", true}, Case{"  WEB SHOP\t", true},
          Case{"\u00a0Web Shop\u3000", true}, Case{"Web  Shop", false}, Case{"   ", false}, Case{"", false},
          Case{"Web Shop\n", false}})
        EXPECT_EQ(s.matches(text), want) << text;
}

// isSameCommand compares the program by its last path component and the arguments one by one.
// isRunningCopy also accepts options the process has in addition, provided the service's own
// arguments all appear in their order.
TEST(ServiceCommands, TheSameCommandExactlyOrACopyWithExtraOptionsOnly) {
    Service node = commandService({"node", "server.js", "--port", "3000"});
    struct Case {
        Args process;
        bool same;
        bool copy;
    };
    for (const auto& [process, same, copy] : {
             // An added option may bring its value as a separate word, as --max-old-space-size
             // 4096 does. A bare word after --inspect=9229 is not taken as a value, because that
             // option already holds one, so other.js rules the process out. A bare word at the end
             // does the same.
             Case{{"/opt/homebrew/bin/node", "server.js", "--port", "3000"}, true, true},
             Case{{"node", "server.js", "--port", "3000"}, true, true},
             Case{{"node", "server.js", "--port", "3001"}, false, false},
             Case{{"deno", "server.js", "--port", "3000"}, false, false},
             Case{{"node", "server.js", "--port"}, false, false}, Case{{}, false, false},
             Case{{"/opt/homebrew/bin/node", "--max-old-space-size", "4096", "server.js", "--port", "3000"},
                  false,
                  true},
             Case{{"node", "--inspect=9229", "server.js", "--port", "3000"}, false, true},
             Case{{"node", "server.js", "--port", "3000", "--trace-warnings"}, false, true},
             Case{{"node", "server.js", "--port", "3000", "extra"}, false, false},
             Case{{"node", "--inspect=9229", "other.js", "server.js", "--port", "3000"}, false, false},
             Case{{"node", "--port", "3000", "server.js"}, false, false},  // order counts
         }) {
        EXPECT_EQ(node.isSameCommand(process), same) << ::testing::PrintToString(process);
        EXPECT_EQ(node.isRunningCopy(process), copy) << ::testing::PrintToString(process);
    }
    EXPECT_TRUE(commandService({"redis-server"}).isSameCommand({"/usr/bin/redis-server"}));
    // Two empty commands are not the same command: without a program there is nothing to
    // recognise.
    EXPECT_FALSE(commandService({}).isSameCommand({}));

    // A program alone is too vague; a tunnel is never a copy.
    EXPECT_FALSE(commandService({"node"}).isRunningCopy({"node", "--inspect"}));
    // The exact comparison has no such limit, so a command of one word can still be recognised by
    // it.
    EXPECT_TRUE(commandService({"node"}).isSameCommand({"/usr/bin/node"}));
    // The arguments would match exactly; the kind alone makes the answer false.
    Service tunnel = node;
    tunnel.kind = Service::Kind::cloudflareTunnel;
    EXPECT_FALSE(tunnel.isRunningCopy({"node", "server.js", "--port", "3000"}));
}

// The two literal digests fix the exact bytes that go into the fingerprint. Any change to how the
// fields are joined or hashed alters them, and fingerprints computed before such a change would no
// longer compare equal.
TEST(ServiceFingerprint, DigestOfCommandDirectoryAndEnvironment) {
    Service shop = commandService({"npm", "run", "dev"});
    shop.directory = "~/code/shop";
    shop.environment = {{"PORT", "3000"}, {"NODE_ENV", "development"}};
    EXPECT_EQ(shop.fingerprint(), "2200a0888e39f14429c25200");
    EXPECT_EQ(Service("x", "").fingerprint(), "96a296d224f285c67bee93c3");

    Service renamed = shop;
    // Fields that do not affect how the process runs must leave the fingerprint alone, so renaming
    // or regrouping a service does not make it look changed.
    renamed.name = "Other";
    renamed.group = "g";
    renamed.healthURL = "http://localhost:1/";
    EXPECT_EQ(renamed.fingerprint(), shop.fingerprint());

    // The directory counts as text, so a trailing slash makes a difference. Boundaries between
    // arguments count too: "run", "dev" and "run dev" must not give the same digest.
    Service slash = shop;
    slash.directory += "/";
    Service joined = shop;
    joined.command = {"npm", "run dev"};
    Service env = shop;
    env.environment["PORT"] = "3001";
    for (const Service& changed : {slash, joined, env}) EXPECT_NE(changed.fingerprint(), shop.fingerprint());
}

TEST(ConnectionLogHost, OutsideHostsOnly) {
    struct Case {
        const char* url;
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {"http://localhost:3000/health", std::nullopt},
        {"https://127.0.0.1/", std::nullopt},
        {"http://[::1]:0/", std::nullopt},
        {"https://[::1]:8443/", std::nullopt},
        {"http://LocalHost:99999/", std::nullopt},
        {"https://Buildbox:8443/status", "buildbox"},
        {"https://user:pw@Example.COM/a?b#c", "example.com"},
        {"http://127.0.0.2/", "127.0.0.2"},
        {"http://0.0.0.0:8080/", "0.0.0.0"},
        {"https://[2001:DB8::1]/", "[2001:db8::1]"},
        {"ftp://files.example.org", "files.example.org"},
        {"http:///path-only", std::nullopt},
        {"file:///etc/hosts", std::nullopt},
        {"mailto:a@example.com", std::nullopt},
        {"example.com/path", std::nullopt},
        {"", std::nullopt},
        {"http://exa mple.com/", std::nullopt},
        {"http://example.com:port/", std::nullopt},
        {"http://[::1/", std::nullopt},
        {"http://bad%zzhost/", std::nullopt},
        {"\thttps://example.com", std::nullopt},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(ConnectionLog::host(url), host) << url;
}

TEST(DeviceKinds, RawValuesLabelsAndOrder) {
    EXPECT_EQ(rawValue(DeviceKind::iosSimulator), "iosSimulator");
    EXPECT_EQ(rawValue(DeviceKind::androidEmulator), "androidEmulator");
    EXPECT_EQ(deviceKind("iosSimulator"), DeviceKind::iosSimulator);
    EXPECT_EQ(deviceKind("androidEmulator"), DeviceKind::androidEmulator);
    // Lookup by raw value is exact: no case folding, no prefixes, no trimming of the trailing
    // blank.
    for (const char* other : {"iossimulator", "IOSSIMULATOR", "android", "", "iosSimulator "})
        EXPECT_EQ(deviceKind(other), std::nullopt) << other;
    EXPECT_EQ(label(DeviceKind::iosSimulator), "iOS Simulator");
    EXPECT_EQ(label(DeviceKind::androidEmulator), "Android emulator");
    // The list of all cases has the simulator first, which is not the sorted order checked next.
    EXPECT_EQ(deviceKindAllCases, (std::array{DeviceKind::iosSimulator, DeviceKind::androidEmulator}));
    // Kinds sort by their raw values.
    std::set<DeviceKind> kinds{DeviceKind::iosSimulator, DeviceKind::androidEmulator};
    // "androidEmulator" sorts before "iosSimulator", so ordered containers do not follow the order
    // of the list above.
    EXPECT_EQ(*kinds.begin(), DeviceKind::androidEmulator);
    EXPECT_EQ(json(DeviceKind::iosSimulator), "iosSimulator");
    EXPECT_FALSE(decodeJSON<DeviceKind>(json("IosSimulator")));
}

TEST(DeviceKinds, StatusRowJsonForm) {
    DeviceStatus row{DeviceKind::androidEmulator, {"emulator-5554"}, 90.5, 0};
    json j = row;
    // Whole numbers and floating point numbers compare by value in json, so this does not depend
    // on whether gb is written as 0 or 0.0.
    EXPECT_EQ(j, json::parse(R"({"kind":"androidEmulator","names":["emulator-5554"],"idleSeconds":90.5,"gb":0.0})"));
    EXPECT_EQ(decodeJSON<DeviceStatus>(j), row);
    // A row without gb is refused, not read as zero.
    json noGB = j;
    noGB.erase("gb");
    EXPECT_FALSE(decodeJSON<DeviceStatus>(noGB));
    json badKind = j;
    badKind["kind"] = "simulator";
    EXPECT_FALSE(decodeJSON<DeviceStatus>(badKind));
}
