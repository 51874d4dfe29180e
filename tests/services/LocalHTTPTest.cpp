#include "services/LocalHTTP.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "LoopbackServer.hpp"

using namespace tolvar;
using tolvar::test::LoopbackServer;
using Target = LocalHTTP::Target;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The call waited out its time-out (to the millisecond its waits count in) and did not wait on:
// what it waits on holds on until the server goes, far longer than a busy machine delays it.
void expectTookTheTimeOut(Clock::time_point start, double timeout) {
    double took = secondsSince(start);
    EXPECT_GE(took, timeout - 0.01);
    EXPECT_LT(took, timeout + 30);
}

Target target(const std::string& url) {
    auto t = LocalHTTP::parse(url);
    EXPECT_TRUE(t.has_value()) << url;
    return t.value_or(Target{});
}

std::string pathOf(const std::string& request) { return request.substr(4, request.find(" HTTP/") - 4); }

}  // namespace

// ---- parse -----------------------------------------------------------------------------------

TEST(LocalHTTPParse, LoopbackAddressesGiveTheirTargets) {
    struct Case {
        const char* url;
        Target expected;
    };
    const Case cases[] = {
        {"http://LOCALHOST:8080/Health?x=1", {{"127.0.0.1", "::1"}, "localhost:8080", 8080, "/Health?x=1"}},
        {"http://127.0.0.1", {{"127.0.0.1"}, "127.0.0.1", 80, "/"}},
        {"http://[::1]:3000", {{"::1"}, "[::1]:3000", 3000, "/"}},
        {"HTTP://localhost/?", {{"127.0.0.1", "::1"}, "localhost", 80, "/?"}},
        {"http://localhost/a#frag", {{"127.0.0.1", "::1"}, "localhost", 80, "/a"}},
        {"http://user:secret@localhost:65535/a%20b", {{"127.0.0.1", "::1"}, "localhost:65535", 65535, "/a%20b"}},
        {"http://localhost:1", {{"127.0.0.1", "::1"}, "localhost:1", 1, "/"}},
    };
    for (const auto& c : cases) {
        auto t = LocalHTTP::parse(c.url);
        ASSERT_TRUE(t.has_value()) << c.url;
        EXPECT_EQ(*t, c.expected) << c.url;
    }
}

TEST(LocalHTTPParse, EverythingElseGivesNoTarget) {
    for (const char* url :
         {"https://localhost/", "http://localhost:0/", "http://localhost:70000/", "http://192.168.1.5/",
          "http://127.0.0.2/", "http://0.0.0.0/", "http://example.com/", "ftp://localhost/", "localhost:8080",
          "http:///path", "http://local host/", "", "http://[::2]/", "http://localhost:80a/"})
        EXPECT_FALSE(LocalHTTP::parse(url).has_value()) << url;
}

// ---- the bytes -------------------------------------------------------------------------------

TEST(LocalHTTPBytes, RequestLinesAreExact) {
    auto t = target("http://localhost:8080/health");
    EXPECT_EQ(LocalHTTP::requestBytes(t, "GET", std::nullopt, "Tolvar"),
              "GET /health HTTP/1.1\r\nHost: localhost:8080\r\nUser-Agent: Tolvar\r\nAccept: */*\r\n"
              "Connection: close\r\n\r\n");
    EXPECT_EQ(LocalHTTP::requestBytes(t, "POST", std::string(), "Tolvar"),
              "POST /health HTTP/1.1\r\nHost: localhost:8080\r\nUser-Agent: Tolvar\r\nAccept: */*\r\n"
              "Connection: close\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(LocalHTTP::requestBytes(t, "POST", std::string("{\"a\":1}"), "T"),
              "POST /health HTTP/1.1\r\nHost: localhost:8080\r\nUser-Agent: T\r\nAccept: */*\r\n"
              "Connection: close\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"a\":1}");
}

TEST(LocalHTTPBytes, StatusLine) {
    struct Case {
        const char* bytes;
        std::optional<int> status;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", 200},
        {"HTTP/1.1 200 OK", 200},
        {"HTTP/1.0   404\nX: y", 404},
        {"HTTP/1.1 100 Continue", 100},
        {"HTTP/1.1 599 x", 599},
        {"HTTP/1.1 600 Odd", std::nullopt},
        {"HTTP/1.1 99 Low", std::nullopt},
        {"ICY 200 OK", std::nullopt},
        {"http/1.1 200 OK", std::nullopt},
        {"HTTP/1.1 2OO OK", std::nullopt},
        {"HTTP/1.1", std::nullopt},
        {"", std::nullopt},
        {"HTTP/1.1 99999999999999999999 Big", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalHTTP::statusCode(c.bytes), c.status) << c.bytes;
}

TEST(LocalHTTPBytes, HeaderLookupStopsAtTheHeadAndTakesTheFirst) {
    std::string bytes = "HTTP/1.1 302 Found\r\nX-A: 1\r\nLOCATION:  /one  \r\nlocation: /two\r\n\r\nlocation: /body";
    EXPECT_EQ(LocalHTTP::header(bytes, "location"), "/one");
    EXPECT_EQ(LocalHTTP::header(bytes, "x-a"), "1");
    EXPECT_FALSE(LocalHTTP::header(bytes, "x-b").has_value());
    EXPECT_FALSE(LocalHTTP::header("HTTP/1.1 302 Found\r\n\r\nLocation: /body", "location").has_value());
    EXPECT_FALSE(LocalHTTP::header("Location: /first-line\r\n\r\n", "location").has_value())
        << "the status line is never a header";
}

TEST(LocalHTTPBytes, ChunkedBodies) {
    struct Case {
        std::string body;
        std::string decoded;
    };
    const Case cases[] = {
        {"4\r\nWiki\r\n0\r\n\r\n", "Wiki"},
        {"4;ext=1\r\nWiki\r\n5\r\npedia\r\n0\r\nTrailer: x\r\n\r\n", "Wikipedia"},
        {"A\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
        {"8\r\nWik", "Wik"},                      // cut inside a chunk: the part that arrived
        {"4\r\nWiki\r\n", "Wiki"},                // no last chunk
        {"4\r\nWiki\r\nzz\r\nmore\r\n", "Wiki"},  // a size that does not read ends it
        {"4", ""},                                // no line end
        {"-4\r\nWiki\r\n", ""},
        {"fffffffffffffffff\r\nx", ""},  // a size longer than any reply could be
        {"fffffffffffffff\r\nxy", "xy"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalHTTP::decodeChunked(c.body), c.decoded) << c.body;
}

TEST(LocalHTTPBytes, ResponsesNeedAHeadAndAStatus) {
    EXPECT_EQ(LocalHTTP::readResponse("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nabc"),
              (LocalHTTP::Response{200, "abc"}))
        << "Content-Length is not consulted";
    EXPECT_EQ(
        LocalHTTP::readResponse("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"),
        (LocalHTTP::Response{200, "abc"}));
    EXPECT_FALSE(LocalHTTP::readResponse("HTTP/1.1 200 OK").has_value());
    EXPECT_FALSE(LocalHTTP::readResponse("HTTP/1.1 200 OK\r\n").has_value());
    EXPECT_FALSE(LocalHTTP::readResponse("ICY 200 OK\r\n\r\nx").has_value());
}

TEST(LocalHTTPBytes, RedirectLocations) {
    Target here = target("http://localhost:8080/a/b?x");
    auto at = [&](std::string path) {
        Target t = here;
        t.path = std::move(path);
        return t;
    };
    struct Case {
        const char* location;
        std::optional<Target> next;
    };
    const Case cases[] = {
        {"/login", at("/login")},
        {"c", at("/a/c")},
        {"?y", at("/a/b?y")},
        {"  ../d  ", at("/a/../d")},
        {"http://127.0.0.1:9/z", target("http://127.0.0.1:9/z")},
        {"HTTP://localhost/", target("http://localhost/")},
        {"//[::1]:7/q", target("http://[::1]:7/q")},
        {"https://localhost/", std::nullopt},
        {"http://example.com/", std::nullopt},
        {"//example.com/", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"a b", std::nullopt},
        {"/x\nGET /evil", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalHTTP::resolve(c.location, here), c.next) << c.location;

    Target root = target("http://localhost/");
    EXPECT_EQ(LocalHTTP::resolve("c", root)->path, "/c");
    Target folder = target("http://localhost/a/");
    EXPECT_EQ(LocalHTTP::resolve("c", folder)->path, "/a/c");
    Target noSlash = root;
    noSlash.path = "odd";
    EXPECT_EQ(LocalHTTP::resolve("c", noSlash)->path, "/c");
}

// ---- against a real server on loopback -------------------------------------------------------

TEST(LocalHTTPExchange, PlainGetAndPostWithTheExactRequest) {
    LoopbackServer server(
        [](const std::string&) { return LoopbackServer::Reply{LoopbackServer::reply(200, "hello")}; });
    ASSERT_TRUE(server.listening());
    auto t = target(server.url("/api/ps"));
    auto reply = LocalHTTP::request(t, "GET", std::nullopt, 5, "Tolvar");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, (LocalHTTP::Response{200, "hello"}));

    auto posted = LocalHTTP::request(t, "POST", std::string("{\"model\":\"m\"}"), 5, "Tolvar");
    ASSERT_TRUE(posted.has_value());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    std::string host = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(requests[0], "GET /api/ps HTTP/1.1\r\nHost: " + host +
                               "\r\nUser-Agent: Tolvar\r\nAccept: */*\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(requests[1], "POST /api/ps HTTP/1.1\r\nHost: " + host +
                               "\r\nUser-Agent: Tolvar\r\nAccept: */*\r\nConnection: close\r\n"
                               "Content-Type: application/json\r\nContent-Length: 13\r\n\r\n{\"model\":\"m\"}");
}

TEST(LocalHTTPExchange, ChunkedReplyIsDecoded) {
    LoopbackServer server([](const std::string&) {
        return LoopbackServer::Reply{
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;x=y\r\npedia\r\n0\r\n\r\n"};
    });
    ASSERT_TRUE(server.listening());
    auto reply = LocalHTTP::request(target(server.url()), "GET", std::nullopt, 5, "Tolvar");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->body, "Wikipedia");
}

TEST(LocalHTTPExchange, StatusFollowsARelativeRedirectButRequestDoesNot) {
    LoopbackServer server([](const std::string& request) {
        if (pathOf(request) == "/a/b?x") return LoopbackServer::Reply{LoopbackServer::reply(302, "", {"Location: c"})};
        return LoopbackServer::Reply{LoopbackServer::reply(204, "")};
    });
    ASSERT_TRUE(server.listening());
    EXPECT_EQ(LocalHTTP::status(target(server.url("/a/b?x")), 5, "Tolvar"), 204);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(pathOf(requests[1]), "/a/c");

    auto reply = LocalHTTP::request(target(server.url("/a/b?x")), "GET", std::nullopt, 5, "Tolvar");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 302);
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(LocalHTTPExchange, FourRedirectsInARowGiveNoStatusThreeAreFollowed) {
    for (int redirects : {3, 4, 9}) {
        LoopbackServer server([redirects](const std::string& request) {
            int step = std::stoi(pathOf(request).substr(1));
            if (step < redirects)
                return LoopbackServer::Reply{
                    LoopbackServer::reply(307, "", {"Location: /" + std::to_string(step + 1)})};
            return LoopbackServer::Reply{LoopbackServer::reply(200, "")};
        });
        ASSERT_TRUE(server.listening());
        auto status = LocalHTTP::status(target(server.url("/0")), 5, "Tolvar");
        if (redirects == 3) {
            EXPECT_EQ(status, 200);
        } else {
            EXPECT_FALSE(status.has_value()) << redirects;
        }
        EXPECT_EQ(server.requests().size(), 4u) << "never more than the first request and three redirects";
    }
}

TEST(LocalHTTPExchange, RedirectsThatLeaveGiveTheirOwnStatus) {
    LoopbackServer server([](const std::string& request) {
        if (pathOf(request) == "/tls")
            return LoopbackServer::Reply{LoopbackServer::reply(307, "", {"Location: https://localhost/"})};
        return LoopbackServer::Reply{LoopbackServer::reply(301, "")};
    });
    ASSERT_TRUE(server.listening());
    EXPECT_EQ(LocalHTTP::status(target(server.url("/tls")), 5, "Tolvar"), 307);
    EXPECT_EQ(LocalHTTP::status(target(server.url("/none")), 5, "Tolvar"), 301);
}

TEST(LocalHTTPExchange, ABodyOverTheBoundIsCutAtTheBound) {
    std::string big(3 * LocalHTTP::bodyLimit, 'x');
    std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    LoopbackServer server([&](const std::string&) { return LoopbackServer::Reply{head + big}; });
    ASSERT_TRUE(server.listening());
    auto reply = LocalHTTP::request(target(server.url()), "GET", std::nullopt, 10, "Tolvar");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->body.size(), LocalHTTP::bodyLimit - head.size());
}

TEST(LocalHTTPExchange, AHeadOverTheBoundGivesNoStatus) {
    // A head that never ends: status stops reading at its bound instead of waiting or growing.
    std::string endless = "X" + std::string(4 * LocalHTTP::headLimit, 'y');
    LoopbackServer server([&](const std::string&) { return LoopbackServer::Reply{endless, true}; });
    ASSERT_TRUE(server.listening());
    auto start = Clock::now();
    EXPECT_FALSE(LocalHTTP::status(target(server.url()), 120, "Tolvar").has_value());
    EXPECT_LT(secondsSince(start), 60) << "the bound ends the read, not the deadline";
}

TEST(LocalHTTPExchange, ASilentServerCostsTheTimeOutAndNoMore) {
    LoopbackServer server([](const std::string&) { return LoopbackServer::Reply{"", true}; });
    ASSERT_TRUE(server.listening());
    auto t = target(server.url());
    for (int round = 0; round < 2; ++round) {
        auto start = Clock::now();
        bool answered = round == 0 ? LocalHTTP::request(t, "GET", std::nullopt, 0.3, "Tolvar").has_value()
                                   : LocalHTTP::status(t, 0.3, "Tolvar").has_value();
        EXPECT_FALSE(answered);
        expectTookTheTimeOut(start, 0.3);
    }
}

TEST(LocalHTTPExchange, AServerThatStopsMidwayGivesWhatArrivedAtTheDeadline) {
    LoopbackServer server([](const std::string&) {
        return LoopbackServer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", true};
    });
    ASSERT_TRUE(server.listening());
    auto start = Clock::now();
    auto reply = LocalHTTP::request(target(server.url()), "GET", std::nullopt, 0.3, "Tolvar");
    expectTookTheTimeOut(start, 0.3);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, (LocalHTTP::Response{200, "partial"}));
}

TEST(LocalHTTPExchange, AStatusLineAloneIsAStatusButNoResponse) {
    // Sent and closed: status has its answer, request lacks a head.
    LoopbackServer closing([](const std::string&) { return LoopbackServer::Reply{"HTTP/1.1 200 OK"}; });
    ASSERT_TRUE(closing.listening());
    EXPECT_EQ(LocalHTTP::status(target(closing.url()), 5, "Tolvar"), 200);
    EXPECT_FALSE(LocalHTTP::request(target(closing.url()), "GET", std::nullopt, 5, "Tolvar").has_value());

    // Sent and held open: status answers once the time-out has passed.
    LoopbackServer holding([](const std::string&) { return LoopbackServer::Reply{"HTTP/1.1 200 OK\r\n", true}; });
    ASSERT_TRUE(holding.listening());
    auto start = Clock::now();
    EXPECT_EQ(LocalHTTP::status(target(holding.url()), 0.3, "Tolvar"), 200);
    expectTookTheTimeOut(start, 0.3);
}

TEST(LocalHTTPExchange, OneDeadlineCoversEveryRedirect) {
    LoopbackServer server([](const std::string& request) {
        if (pathOf(request) == "/first")
            return LoopbackServer::Reply{LoopbackServer::reply(302, "", {"Location: /slow"})};
        return LoopbackServer::Reply{"", true};
    });
    ASSERT_TRUE(server.listening());
    auto start = Clock::now();
    EXPECT_FALSE(LocalHTTP::status(target(server.url("/first")), 0.4, "Tolvar").has_value());
    expectTookTheTimeOut(start, 0.4);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(LocalHTTPExchange, NothingListeningGivesNoResultAtOnce) {
    std::uint16_t port;
    {
        LoopbackServer gone([](const std::string&) { return LoopbackServer::Reply{}; });
        ASSERT_TRUE(gone.listening());
        port = gone.port();
    }
    auto t = target("http://127.0.0.1:" + std::to_string(port) + "/");
    auto start = Clock::now();
    EXPECT_FALSE(LocalHTTP::request(t, "GET", std::nullopt, 120, "Tolvar").has_value());
    EXPECT_FALSE(LocalHTTP::status(t, 120, "Tolvar").has_value());
    EXPECT_LT(secondsSince(start), 60) << "refused at once, not at the deadline";
}

TEST(LocalHTTPExchange, LocalhostFallsBackToIPv6) {
    LoopbackServer server([](const std::string&) { return LoopbackServer::Reply{LoopbackServer::reply(200, "six")}; },
                          "::1");
    if (!server.listening()) GTEST_SKIP() << "no IPv6 loopback here";
    auto onFour = LocalHTTP::parse("http://127.0.0.1:" + std::to_string(server.port()) + "/");
    if (LocalHTTP::status(*onFour, 1, "Tolvar")) GTEST_SKIP() << "something else listens on that IPv4 port";
    auto reply = LocalHTTP::request(target("http://localhost:" + std::to_string(server.port()) + "/"), "GET",
                                    std::nullopt, 5, "Tolvar");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->body, "six");
}

TEST(LocalHTTPExchange, APeerThatHangsUpMidSendRaisesNoSigpipe) {
    // Were SIGPIPE raised, this test program would die here.
    LoopbackServer server([](const std::string&) { return LoopbackServer::Reply{}; });
    ASSERT_TRUE(server.listening());
    server.closeAtOnce = true;
    std::string body(8 * 1024 * 1024, 'x');
    EXPECT_FALSE(LocalHTTP::request(target(server.url()), "POST", body, 5, "Tolvar").has_value());
}
