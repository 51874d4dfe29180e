/*
 * Compares decoding, cutting, matching and formatting of text with fixed expected bytes, writing
 * most non-ASCII input as escapes. The calls do not depend on each other; only the last test
 * changes shared state, the numeric locale of the process, and sets it to "C" afterwards.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "foundation/Text.hpp"

using namespace tolvar;

TEST(Text, DecodingReplacesInvalidSequences) {
    // A hex escape swallows every hex digit after it, so the literal is split to keep the b out of
    // \xff.
    EXPECT_EQ(decodeUTF8Lossy("a\xff"
                              "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(decodeUTF8Lossy("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(decodeUTF8Lossy("\xC3"), "\xEF\xBF\xBD") << "a cut-off sequence";
    // These bytes would encode U+D800, which UTF-8 forbids. Each of the three is replaced on its
    // own.
    EXPECT_EQ(decodeUTF8Lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD") << "a surrogate";
}

TEST(Text, CutsAtUserPerceivedCharacters) {
    // Three people joined by two U+200D: five code points and 18 bytes, counted as one character.
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // one cluster
    const std::string eAcute = "e\xCC\x81";                                          // e + combining acute
    EXPECT_EQ(prefixCharacters(family + "ab", 1), family);
    EXPECT_EQ(prefixCharacters(eAcute + eAcute + "x", 2), eAcute + eAcute);
    EXPECT_EQ(prefixCharacters("abc", 10), "abc");
    EXPECT_EQ(prefixCharacters("abc", 0), "");
    EXPECT_EQ(characterCount(family + eAcute + "z"), 3u);
}

TEST(Text, LettersNumbersAndCaseInsensitiveContainment) {
    EXPECT_TRUE(isLetter(U'\u00E9'));
    EXPECT_TRUE(isNumber(U'\u0663'));  // Arabic-Indic three
    EXPECT_FALSE(isLetterOrNumber(U'-'));
    EXPECT_TRUE(containsIgnoringCase("Visual STUDIO Code", "studio"));
    // The sharp s matches "SS", so one letter has to match two.
    EXPECT_TRUE(containsIgnoringCase("STRASSE",
                                     "stra\xC3\x9F"
                                     "e"));
    EXPECT_FALSE(containsIgnoringCase("abc", "abd"));
}

TEST(Text, JoinedWithMoreNamesTheFirstFewAndCountsTheRest) {
    EXPECT_EQ(joinedWithMore({}, 4), "");
    EXPECT_EQ(joinedWithMore({"a"}, 4), "a");
    EXPECT_EQ(joinedWithMore({"a", "b", "c", "d"}, 4), "a, b, c, d");
    // Six names with a limit of 4 leave 6 - 4 = 2 to count.
    EXPECT_EQ(joinedWithMore({"a", "b", "c", "d", "e", "f"}, 4), "a, b, c, d and 2 more");
}

TEST(Format, TakesPatternsVerbatimInTheCLocale) {
    struct Case {
        // 1.25 and 2.25 are exact halves in binary and go to the even digit, 1.2 and 2.2. A
        // percent sign inside an inserted text is not read as a pattern.
        std::string got, want;
    } cases[] = {
        {format("%.1f GB", 9.94), "9.9 GB"},
        {format("%.0f%%", 99.6), "100%"},
        {format("%@ uses %d%% CPU", std::string("node"), 250), "node uses 250% CPU"},
        {format("%d", 123456789012LL), "123456789012"},
        {format("%ld apps", 3), "3 apps"},
        {format("%04d-%02d-%02d", 2024, 5, 1), "2024-05-01"},
        {format("%@", "a%b"), "a%b"},
        {format("%.1f h", 1.25), "1.2 h"},
        {format("%5.1f|", 2.25), "  2.2|"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    // A locale with a decimal comma must not leak into the system's texts.
    if (setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        // Reached only where this locale is installed, since setlocale gives null otherwise.
        EXPECT_EQ(format("%.1f", 1.5), "1.5");
        setlocale(LC_NUMERIC, "C");
    }
}
