// /proc/PID/stat: the program name inside it is chosen by whoever runs the program.
#include "FuzzCheck.hpp"
#include "platform/ProcFS.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text(data, size);
    if (auto stat = procfs::parseStat(text)) fuzz::check(stat->comm.size() < size, "the name lies inside the text");
    return 0;
}
