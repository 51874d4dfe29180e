// Reopening a worktree from its memory card: `git worktree add` into the old folder, on its branch
// when it still exists, else at the card's last commit. Never into a folder that exists.
#include <algorithm>
#include <cctype>

#include "foundation/Files.hpp"
#include "foundation/Runners.hpp"
#include "foundation/Text.hpp"
#include "platform/ProcessRunner.hpp"
#include "worktrees/WorkCards.hpp"

namespace tolvar {

namespace {

// Git may take as long as it needs to check a large tree out; this only stops a hung one.
constexpr double reopenSeconds = 3'600;

struct GitAnswer {
    bool ok = false;
    std::string text;
};

// git in the folder with prompts off (optional locks stay on: this changes the repository), its
// error output as the text.
GitAnswer gitAction(const std::string& folder, const std::vector<std::string>& arguments) {
    auto program = gitProgram();
    if (!program) return {false, "git didn't start"};
    EnvironmentMap environment = ProcessRunner::currentEnvironment();
    environment["GIT_TERMINAL_PROMPT"] = std::string(1, '0');  // (not a literal: GCC 12 warns wrongly on one)
    ProcessRunner::Request request;
    request.program = *program;
    request.arguments = {"-C", folder};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.environment = &environment;
    request.timeout = reopenSeconds;
    request.errorsToOutput = true;
    request.maxOutputBytes = 1 << 20;
    auto outcome = ProcessRunner::run(request);
    if (outcome.end == ProcessRunner::End::notStarted) return {false, "git didn't start"};
    return {outcome.end == ProcessRunner::End::exited && outcome.status == 0, trimmed(decodeUTF8Lossy(outcome.output))};
}

GitAnswer addWorktree(const WorkCard& card, const std::vector<std::string>& arguments) {
    std::vector<std::string> add{"worktree", "add"};
    add.insert(add.end(), arguments.begin(), arguments.end());
    GitAnswer first = gitAction(card.repo, add);
    if (first.ok) return first;
    if (first.text.find("already registered") == std::string::npos &&
        first.text.find("missing but") == std::string::npos)
        return first;
    (void)gitAction(card.repo, {"worktree", "prune"});
    return gitAction(card.repo, add);
}

bool isHex(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

WorkCards::Reopened WorkCards::reopen(const WorkCard& card) {
    using Case = Reopened::Case;
    if (fileExists(card.path)) return {Case::folderExists, {}};
    if (!fileExists(card.repo)) return {Case::repoGone, {}};
    const bool named = !card.branch.empty() && card.branch != "(detached)" && !startsWith(card.branch, "-");
    // A head that is not a hash never reaches git: it could read as an option.
    const bool headKnown = isHex(card.head);
    if (named && gitAction(card.repo, {"rev-parse", "--verify", "--quiet", "refs/heads/" + card.branch}).ok) {
        GitAnswer onBranch = addWorktree(card, {card.path, card.branch});
        if (onBranch.ok) return {Case::fromBranch, {}};
        if (fileExists(card.path) || !headKnown) return {Case::failed, onBranch.text};
        GitAnswer detached = addWorktree(card, {"--detach", card.path, card.head});
        return detached.ok ? Reopened{Case::fromCommit, {}} : Reopened{Case::failed, detached.text};
    }
    if (!headKnown || !gitAction(card.repo, {"cat-file", "-e", card.head + "^{commit}"}).ok)
        return {Case::failed, "Neither the branch " + card.branch + " nor its last commit " + card.head.substr(0, 12) +
                                  " is in " + card.repo + " any more."};
    GitAnswer atCommit = named ? addWorktree(card, {"-b", card.branch, card.path, card.head})
                               : addWorktree(card, {"--detach", card.path, card.head});
    return atCommit.ok ? Reopened{Case::fromCommit, {}} : Reopened{Case::failed, atCommit.text};
}

}  // namespace tolvar
