// gh's JSON answer about a pull request: an object or the first object of a list.
#include "FuzzCheck.hpp"
#include "worktrees/WorkCards.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    if (auto pr = WorkCards::prFromAnswer(text)) {
        fuzz::check(!pr->title || pr->title->size() <= text.size(), "a title comes from the answer");
        fuzz::check(!pr->url || pr->url->size() <= text.size(), "a link comes from the answer");
    }
    return 0;
}
