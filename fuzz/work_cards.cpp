// "work-cards.json": the memory-card store read strictly, and what it writes reads back the same.
#include "FuzzCheck.hpp"
#include "foundation/JsonCoding.hpp"
#include "worktrees/WorkCards.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto store = WorkCards::decode(fuzz::text(data, size));
    if (!store) return 0;
    fuzz::check(store->cards.size() + store->folders.size() <= size, "every card comes from the bytes");
    if (auto again = encode(*store)) fuzz::check(WorkCards::decode(*again) == store, "a written store reads back");
    (void)store->workLog();
    for (const WorkCard& c : store->cards) (void)c.matches("a");
    return 0;
}
