#pragma once
#include <fstream>
#include <string>

#include "WorktreeRepo.hpp"
#include "foundation/Date.hpp"

namespace tolvar::test {

// A worktree "wt" of a real repository, merged into main with nothing changed, whose 12 MB of
// packages (enough to count) lie in node_modules, and a Claude conversation held in it under the
// person's `home`, through which a look at the disk finds it. Its files are new: a look counts it
// finished from about a day on.
struct FinishedWorktree {
    WorktreeRepo repo;
    std::string path = repo.add("wt", false);
    std::string packages = path + "/node_modules/left-pad/index.js";

    explicit FinishedWorktree(const std::string& home) {
        repo.run("cd " + repo.q(path) + " && echo '{}' > package.json && git add . && git commit -q -m pkg");
        repo.git(repo.repo, "merge -q --no-ff -m merge wt");
        repo.run("mkdir -p " + repo.q(path + "/node_modules/left-pad") + " && head -c 12582912 /dev/zero > " +
                 repo.q(packages));
        const std::string project = home + "/.claude/projects/wt";
        repo.run("mkdir -p " + repo.q(project));
        std::ofstream(project + "/s1.jsonl")
            << R"({"type":"user","cwd":")" + path + R"(","message":{"role":"user","content":"work on wt"}})"
            << "\n";
    }

    // Something in it changed since.
    void change() { repo.run("echo changed >> " + repo.q(path + "/wt.txt")); }
};

}  // namespace tolvar::test
