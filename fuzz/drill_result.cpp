// The drill worker's standard output, as the helper reads it back: a child's answer, read strictly.
#include "FuzzCheck.hpp"
#include "drill/DrillResult.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text(data, size);
    auto result = DrillResult::decoded(text);
    if (!result) return 0;
    // What the worker would write of it reads back as the same result.
    auto bytes = result->encoded();
    if (!bytes) return 0;  // a number the text form cannot hold
    auto again = DrillResult::decoded(*bytes);
    fuzz::check(again && *again == *result, "an encoded result decodes to the same");
    return 0;
}
