// The birth of an item as kept in records (the Trash ledger, what the growth drill saw): the
// files are the person's to edit, so any text may come back.
#include "FuzzCheck.hpp"
#include "platform/ItemCheck.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text(data, size);
    auto birth = items::birthFromText(text);
    if (!birth) return 0;
    fuzz::check(birth->nanoseconds >= 0 && birth->nanoseconds <= 999'999'999, "nanoseconds stay within a second");
    const std::string again = items::birthText(*birth);
    fuzz::check(items::birthFromText(again) == birth, "a birth reads back as written");
    fuzz::check(text.empty() == (birth->from == items::Birth::From::none), "only the empty text is no birth");
    return 0;
}
