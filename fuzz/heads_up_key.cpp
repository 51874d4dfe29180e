// Heads-up keys arrive in request names ("keeprunning.KEY", "stopnow.KEY").
#include "FuzzCheck.hpp"
#include "foundation/Text.hpp"
#include "relief/HeadsUp.hpp"

using namespace tolvar;

// A key that validKey refuses ends the run at once; for the rest, lossy decoding must change
// nothing, which shows the bytes were UTF-8 already.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto key = fuzz::text(data, size);
    if (!HeadsUp::validKey(key)) return 0;
    fuzz::check(decodeUTF8Lossy(key) == key, "a valid key is UTF-8");
    fuzz::check(key.find('/') == std::string_view::npos, "a valid key holds no slash");
    return 0;
}
