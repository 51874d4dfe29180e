// /proc/PID/cmdline and environ: NUL-separated strings that the program itself may rewrite.
#include "FuzzCheck.hpp"
#include "foundation/Text.hpp"
#include "sampling/ProcessFacts.hpp"

using namespace tolvar;

// Splits the same bytes as arguments and as variables, then decodes each piece lossily once more:
// valid UTF-8 comes back unchanged, so a difference means raw bytes got through.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = fuzz::text(data, size);
    for (const auto& arg : parseCommandLine(bytes))
        fuzz::check(decodeUTF8Lossy(arg) == arg, "an argument comes out as valid UTF-8");
    for (const auto& [name, value] : parseEnvironment(bytes))
        fuzz::check(decodeUTF8Lossy(name) == name && decodeUTF8Lossy(value) == value,
                    "a variable comes out as valid UTF-8");
    return 0;
}
