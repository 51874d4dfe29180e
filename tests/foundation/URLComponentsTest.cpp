#include <gtest/gtest.h>

#include "foundation/URLComponents.hpp"

using namespace tolvar;

TEST(URLComponents, SplitsTheParts) {
    auto u = URLComponents::parse("HTTP://me:secret@Example.com:8080/a%20b/c?x=1&y=/z#frag");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "HTTP");
    EXPECT_EQ(u->user, "me");
    EXPECT_EQ(u->password, "secret");
    EXPECT_EQ(u->host, "Example.com");
    EXPECT_EQ(u->port, 8080);
    EXPECT_EQ(u->path, "/a%20b/c");
    EXPECT_EQ(u->query, "x=1&y=/z");
    EXPECT_EQ(u->fragment, "frag");

    auto v6 = URLComponents::parse("http://[::1]:9/");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "[::1]");
    EXPECT_EQ(v6->port, 9);

    auto bare = URLComponents::parse("http://h");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->path, "");
    EXPECT_FALSE(bare->port);
    EXPECT_FALSE(bare->query);

    auto emptyQuery = URLComponents::parse("http://h/?");
    ASSERT_TRUE(emptyQuery);
    EXPECT_EQ(emptyQuery->query, "");

    auto emptyPort = URLComponents::parse("http://h:/");
    ASSERT_TRUE(emptyPort);
    EXPECT_FALSE(emptyPort->port);

    auto noAuthority = URLComponents::parse("mailto:a@b.c");
    ASSERT_TRUE(noAuthority);
    EXPECT_FALSE(noAuthority->host);
    EXPECT_EQ(noAuthority->path, "a@b.c");

    auto relative = URLComponents::parse("a/b:c");
    ASSERT_TRUE(relative);
    EXPECT_FALSE(relative->scheme);
    EXPECT_EQ(relative->path, "a/b:c");

    auto zone = URLComponents::parse("http://[fe80::1%25en0]/");
    ASSERT_TRUE(zone);
    EXPECT_EQ(zone->host, "[fe80::1%25en0]");
}

TEST(URLComponents, RefusesWhatBreaksTheSyntax) {
    for (const char* bad : {"http://a b/", " http://a/", "http://a/\n", "http://h:8o/", "http://[::1/", "http://[xyz]/",
                            "http://[::1]x/", "http://h/%4", "http://h/%zz", "http://h/\xc3\xa9", "http://a@b@c/",
                            "http://h:99999999999/", "http://h/a#b#c", "a:b/c:d:e\"", "1a:b"})
        EXPECT_FALSE(URLComponents::parse(bad)) << bad;
}
