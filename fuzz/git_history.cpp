// git's history output as the memory cards read it: the main log's records, numstat rows, commit
// dates with their offset, merge subjects and remote addresses.
#include "FuzzCheck.hpp"
#include "worktrees/WorkCards.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    WorkCards::RepoInfo info;
    WorkCards::takeMainLog(text, info);
    fuzz::check(info.mergeOf.size() <= info.main.size(), "a merge is a main-line commit");
    WorkCard card;
    WorkCards::takeNumstat(text, card);
    fuzz::check(card.files.size() <= 40 && static_cast<std::size_t>(card.fileCount) <= size, "rows come from lines");
    (void)WorkCards::parseGitDate(text);
    const std::string line(text.substr(0, text.find('\n')));
    if (auto pr = WorkCards::prFromSubject(line, std::string(text), line)) fuzz::check(pr->number >= 0, "digits only");
    if (auto repo = WorkCards::gitHubRepo(std::string(text))) fuzz::check(repo->size() < size, "a part of the address");
    return 0;
}
