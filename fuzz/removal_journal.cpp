// A worktree removal's journal as the next start finds it: whatever a stop, another process or
// a damaged disk left in the file.
#include "FuzzCheck.hpp"
#include "worktrees/RemovalJournal.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto journal = RemovalJournal::parse(fuzz::text(data, size));
    if (!journal) return 0;
    // Only absolute paths are ever acted on, and what reads writes back the same.
    for (const std::string* path : {&journal->worktree, &journal->repo, &journal->aside, &journal->holder})
        fuzz::check(path->starts_with("/"), "a journal's paths are absolute");
    fuzz::check(RemovalJournal::parse(journal->text()) == journal, "a journal reads back as written");
    return 0;
}
