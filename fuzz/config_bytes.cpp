// The bytes of config.json, which the user edits by hand.
#include "FuzzCheck.hpp"
#include "foundation/Config.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto config = Config::decode(fuzz::text(data, size));
    if (!config) return 0;
    // What is saved reads back as what was loaded.
    auto bytes = config->encoded();
    fuzz::check(bytes.has_value(), "a decoded configuration encodes");
    auto again = Config::decode(*bytes);
    fuzz::check(again && *again == *config, "an encoded configuration decodes to the same");
    return 0;
}
