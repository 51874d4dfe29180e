// Request file names in the "commands" folder: anyone who can write there chooses them.
#include <algorithm>

#include "FuzzCheck.hpp"
#include "foundation/Command.hpp"

using namespace tolvar;

namespace {

// No "/", no "..", no control character (C0, DEL or, in UTF-8, C1).
bool pathSafe(std::string_view text) {
    if (text.find('/') != std::string_view::npos || text.find("..") != std::string_view::npos) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return false;
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto command = Command::parse(fuzz::text(data, size));
    if (!command) return 0;
    using K = Command::Kind;
    // Arguments that end up in paths.
    const K inPaths[] = {
        K::archive,      K::restore, K::keep,        K::unkeep, K::deleteSimulator, K::deleteDeviceSupport,
        K::deleteGrowth, K::keepFor, K::keepRunning, K::stopNow};
    if (std::find(std::begin(inPaths), std::end(inPaths), command->kind) != std::end(inPaths))
        fuzz::check(!command->text.empty() && pathSafe(command->text), "an argument used in a path is safe there");
    for (const auto& id : command->ids) fuzz::check(id.find('/') == std::string::npos, "an id holds no slash");
    // The name a request is sent under reads back as the same request.
    auto again = Command::parse(command->fileName());
    fuzz::check(again && *again == *command, "a parsed request's file name parses to the same request");
    return 0;
}
