// A worktree removal's journal as the next start finds it: whatever a stop, another process or
// a damaged disk left in the file, in the first form or the present one.
#include "FuzzCheck.hpp"
#include "worktrees/RemovalJournal.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto journal = RemovalJournal::parse(fuzz::text(data, size));
    if (!journal) return 0;
    // Only absolute paths are ever acted on, and what reads writes back the same.
    for (const std::string* path : {&journal->worktree, &journal->repo})
        fuzz::check(path->starts_with("/"), "a journal's paths are absolute");
    fuzz::check(journal->record.empty() || journal->record.starts_with("/"), "a journal's record is absolute");
    // Where it was set aside and where its data waited come from the worktree's path alone.
    fuzz::check(journal->aside() == WorktreeSafety::asideFolder(journal->worktree), "the set-aside folder is derived");
    fuzz::check(journal->holder() == WorktreeSafety::holderFolder(journal->worktree), "the holder is derived");
    const std::string text = journal->text();
    fuzz::check(text.find("\naside ") == std::string::npos && text.find("\nholder ") == std::string::npos,
                "a journal never writes the places it derives");
    fuzz::check(RemovalJournal::parse(text) == journal, "a journal reads back as written");
    return 0;
}
