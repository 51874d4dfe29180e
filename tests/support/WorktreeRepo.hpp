#pragma once
#include <gtest/gtest.h>

#include <string>

#include "TempHome.hpp"
#include "platform/Folders.hpp"
#include "services/RunningServers.hpp"

namespace tolvar::test {

// A real git repository "shop" (branch main, ".env" and "node_modules/" ignored) in a temp folder,
// with linked worktrees made beside it.
class WorktreeRepo {
public:
    WorktreeRepo() {
        run("git init -q -b main " + q(repo) + " && cd " + q(repo) +
            " && git config user.name Tester && git config user.email tester@example.invalid"
            " && printf '.env\\nnode_modules/\\n' > .gitignore && echo a > a.txt && git add . && git commit -q -m "
            "first");
    }

    static std::string q(const std::string& word) { return RunningServers::shellWord(word); }
    static void run(const std::string& line) { ASSERT_EQ(sh(line), 0) << line; }

    // A worktree on a new branch with one commit of its own, merged into main with --no-ff when asked.
    std::string add(const std::string& name, bool merged) {
        std::string path = root + "/" + name;
        run("cd " + q(repo) + " && git worktree add -q -b " + q(name) + " " + q(path) + " && cd " + q(path) +
            " && echo work > " + q(name + ".txt") + " && git add . && git commit -q -m " + q("work on " + name));
        if (merged) run("cd " + q(repo) + " && git merge -q --no-ff -m " + q("merge " + name) + " " + q(name));
        return path;
    }
    void git(const std::string& folder, const std::string& args) const { run("cd " + q(folder) + " && git " + args); }

    TempDir dir;
    std::string root = folders::realPath(dir.path()).value_or(dir.path());
    std::string repo = root + "/shop";
};

}  // namespace tolvar::test
