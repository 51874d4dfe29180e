/*
 * Checks how configuration folders are found, from the home folder, the environment and the
 * shells' startup files, and how a command to resume a session is built. Finding them takes three
 * steps: assignedValues picks the raw values out of a startup file, expand turns a value into an
 * absolute path, and folders joins the sources and drops repeats. The first tests run the whole
 * chain in a temporary home; the later ones check the steps alone, with no files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "TempHome.hpp"
#include "sessions/ClaudeConfig.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// The placeholder file is there because writing it creates the projects folder.
void makeProjects(const TempDir& home, const std::string& folder) { home.write(folder + "/projects/.keep", ""); }

}  // namespace

TEST(ClaudeConfig, FindsEveryConfigurationFolderOnceInOrder) {
    TempDir home;
    makeProjects(home, ".claude-work");
    // The link's name sorts before ".claude-work", yet the real folder is the one that must stay
    // in the list.
    ASSERT_EQ(::symlink((home / ".claude-work").c_str(), (home / ".claude-link").c_str()), 0);
    makeProjects(home, ".claude-b");
    // These two names also begin with ".claude" but belong to plain files, so they must not be
    // listed.
    home.write(".claude.json.backup", "{}");
    home.write(".claudeignore", "x");
    makeProjects(home, "accounts/env");
    makeProjects(home, "accounts/team");
    makeProjects(home, "accounts/old");
    makeProjects(home, "accounts/fish");
    // Of these lines just the second adds a folder. The first is commented out, the third repeats
    // a folder found in the home, the fourth could be known only by running the command, and the
    // last one reads the variable without setting it.
    home.write(".bashrc",
               "# export CLAUDE_CONFIG_DIR=~/accounts/old\n"
               "export CLAUDE_CONFIG_DIR=~/accounts/team\n"
               "alias cw='CLAUDE_CONFIG_DIR=~/.claude-work claude'\n"
               "CLAUDE_CONFIG_DIR=$(mktemp -d)\n"
               "echo $CLAUDE_CONFIG_DIR\n");
    home.write(".config/fish/config.fish", "set -gx CLAUDE_CONFIG_DIR ~/accounts/fish\n");

    auto found = ClaudeConfig::folders(home.path(), {{"CLAUDE_CONFIG_DIR", home / "accounts/env"}});
    // The order is the default, the environment's folder, the home's own folders by name, then
    // those from startup files. The default heads the list although this test never creates it.
    std::vector<std::string> expected{home / ".claude",      home / "accounts/env",  home / ".claude-b",
                                      home / ".claude-work", home / "accounts/team", home / "accounts/fish"};
    EXPECT_EQ(found, expected) << "the default first; the link to .claude-work and repeats dropped; "
                                  "the commented line and the command substitution ignored";

    auto projects = ClaudeConfig::projectFolders(home.path(), {});
    ASSERT_FALSE(projects.empty());
    EXPECT_EQ(projects.front(), home / ".claude/projects") << "the default's projects even when missing";
}

TEST(ClaudeConfig, AnEmptyHomeGivesTheDefaultOnly) {
    TempDir home;
    EXPECT_EQ(ClaudeConfig::folders(home.path(), {}), std::vector<std::string>{home / ".claude"});
    // A variable set to nothing counts as unset.
    EXPECT_EQ(ClaudeConfig::folders(home.path(), {{"CLAUDE_CONFIG_DIR", ""}}),
              std::vector<std::string>{home / ".claude"});
}

TEST(ClaudeConfig, TheDefaultFolderOrALinkToItIsNotListedTwice) {
    TempDir home;
    makeProjects(home, ".claude");
    TempDir elsewhere;
    // The link lies outside the home, so it can come in only through the variable.
    ASSERT_EQ(::symlink((home / ".claude").c_str(), (elsewhere / "link").c_str()), 0);
    // Three spellings of one folder: its plain path, a link and a path with "..". Comparing the
    // text alone would list the last two as new folders.
    for (const auto& value : {home / ".claude", elsewhere / "link", home / ".claude/../.claude"})
        EXPECT_EQ(ClaudeConfig::folders(home.path(), {{"CLAUDE_CONFIG_DIR", value}}),
                  std::vector<std::string>{home / ".claude"})
            << value;
}

TEST(ClaudeConfig, ReadsAssignmentsAsTheShellsWriteThem) {
    // Values come back as written, with "~" and "$HOME" still in them, even from single quotes;
    // expanding is a separate step. An unquoted value ends at a blank, a semicolon or a closing
    // bracket, as in "one;" giving "one". A quote that is never closed takes the rest of the text.
    // An empty value gives nothing.
    struct {
        const char* text;
        std::vector<std::string> values;
    } cases[] = {
        {"export CLAUDE_CONFIG_DIR=~/.claude-work", {"~/.claude-work"}},
        {"CLAUDE_CONFIG_DIR='$HOME/.claude-home' claude", {"$HOME/.claude-home"}},
        {"set -gx CLAUDE_CONFIG_DIR ~/.claude-b", {"~/.claude-b"}},
        {"alias w=\"CLAUDE_CONFIG_DIR=~/.claude-x claude\"", {"~/.claude-x"}},
        {"  \t# export CLAUDE_CONFIG_DIR=~/.claude-old", {}},
        {"CLAUDE_CONFIG_DIR=$(mktemp -d)", {}},
        {"echo $CLAUDE_CONFIG_DIR ${CLAUDE_CONFIG_DIR}", {}},
        {"export CLAUDE_CONFIG_DIR=", {}},
        {"export CLAUDE_CONFIG_DIR", {}},
        {"A=1; CLAUDE_CONFIG_DIR=one; CLAUDE_CONFIG_DIR=\"two words\"", {"one", "two words"}},
        {"f() (CLAUDE_CONFIG_DIR=~/.claude-f)", {"~/.claude-f"}},
        {"CLAUDE_CONFIG_DIR='unclosed", {"unclosed"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ClaudeConfig::assignedValues(c.text), c.values) << c.text;
}

TEST(ClaudeConfig, ExpandsValuesAgainstTheHomeFolder) {
    // A relative value is taken from the home folder, not from the folder the program happens to
    // run in: ".claude-x" becomes "/h/.claude-x".
    struct {
        const char* value;
        const char* path;
    } cases[] = {
        {"~", "/h"},           {"~/.claude-a", "/h/.claude-a"}, {"$HOME/.claude-b", "/h/.claude-b"},
        {"${HOME}/x", "/h/x"}, {"/abs/dir", "/abs/dir"},        {".claude-x", "/h/.claude-x"},
    };
    for (const auto& c : cases) EXPECT_EQ(ClaudeConfig::expand(c.value, "/h"), c.path) << c.value;
}

TEST(ClaudeConfig, ResumeQuotesWhatAShellWouldReadOtherwise) {
    EXPECT_EQ(ClaudeConfig::resume("0a1b-2c3d", std::nullopt), "claude --resume 0a1b-2c3d");
    // An assignment in front of a command holds for that command alone, so pasting the line leaves
    // the rest of the shell session as it was.
    EXPECT_EQ(ClaudeConfig::resume("0a1b", std::string("/Users/me/.claude-work")),
              "CLAUDE_CONFIG_DIR=/Users/me/.claude-work claude --resume 0a1b");
    EXPECT_EQ(ClaudeConfig::resume("0a1b", std::string("/Users/me/my claude")),
              "CLAUDE_CONFIG_DIR='/Users/me/my claude' claude --resume 0a1b");
    // Without the quotes a shell would end the command at the semicolon and run the rest as a
    // second one.
    EXPECT_EQ(ClaudeConfig::resume("x; rm -rf ~", std::nullopt), "claude --resume 'x; rm -rf ~'");
    // A single quote cannot stand inside single quotes, so the text is closed, an escaped quote is
    // added and the text is opened again. The doubled backslashes are C++ spelling for one.
    EXPECT_EQ(ClaudeConfig::resume("it's", std::nullopt), "claude --resume 'it'\\''s'");
}
