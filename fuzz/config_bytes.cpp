// The bytes of config.json, which the user edits by hand.
#include <algorithm>

#include "FuzzCheck.hpp"
#include "foundation/Config.hpp"
#include "foundation/ConfigKeys.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::text(data, size);
    // The keys it doesn't know are named whatever the file holds, each a path into it.
    for (const auto& key : ConfigKeys::unknown(text))
        fuzz::check(key.size() <= 2 * text.size() + 32, "an unknown key's path is no longer than the file");
    auto config = Config::decode(text);
    // What a file without a "setup" section turns on is named only for a file that reads.
    const auto turnedOn = ConfigKeys::onWithoutSetup(text);
    fuzz::check(config || turnedOn.empty(), "nothing is named as turned on by a file that doesn't read");
    if (!config) return 0;
    const auto acting = ConfigKeys::automaticActions(*config);
    for (const auto& action : turnedOn)
        fuzz::check(std::find(acting.begin(), acting.end(), action) != acting.end(),
                    "what it turns on is among what the file has Tolvar do");
    // What is saved reads back as what was loaded.
    auto bytes = config->encoded();
    fuzz::check(bytes.has_value(), "a decoded configuration encodes");
    auto again = Config::decode(*bytes);
    fuzz::check(again && *again == *config, "an encoded configuration decodes to the same");
    return 0;
}
