// The drill worker's standard input: a request from the helper, read within its bounds.
#include "FuzzCheck.hpp"
#include "drill/DrillRequest.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text(data, size);
    auto request = DrillRequest::decoded(text);
    if (!request) return 0;
    fuzz::check(text.size() <= DrillRequest::maxBytes, "a request past the length bound is refused");
    // What the helper would send reads back as the same request.
    auto bytes = request->encoded();
    if (!bytes) return 0;  // a number the text form cannot hold
    auto again = DrillRequest::decoded(*bytes);
    fuzz::check(again && *again == *request, "an encoded request decodes to the same");
    return 0;
}
