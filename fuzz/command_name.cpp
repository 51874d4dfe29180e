// Request file names in the "commands" folder: anyone who can write there chooses them.
#include "FuzzCheck.hpp"
#include "foundation/Command.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto command = Command::parse(fuzz::text(data, size));
    if (!command) return 0;
    // The name a request is sent under reads back as the same request.
    auto again = Command::parse(command->fileName());
    fuzz::check(again && *again == *command, "a parsed request's file name parses to the same request");
    return 0;
}
