// git's porcelain output: the worktree list (both forms), short status and quoted names.
#include "FuzzCheck.hpp"
#include "worktrees/GitPorcelain.hpp"

using namespace tolvar;

// Runs the same bytes through the porcelain readers, the worktree list once with its flag true and
// once with it false, so both forms meet each input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    for (bool nul : {true, false})
        for (const auto& block : GitPorcelain::worktreeBlocks(text, nul))
            fuzz::check(block.path.size() <= text.size(), "a path comes from the text");
    auto status = GitPorcelain::status(text);
    fuzz::check(status.changed >= 0, "changes are never negative");
    (void)GitPorcelain::ignored(text);
    // Equal length is within the bound, so text that comes back unchanged passes.
    fuzz::check(GitPorcelain::unquoted(text).size() <= text.size(), "a quoted name never reads longer");
    return 0;
}
