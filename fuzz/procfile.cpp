// A project's Procfile, read when proposing services.
#include "FuzzCheck.hpp"
#include "services/ProjectScripts.hpp"

using namespace tolvar;

// Reads the input as a Procfile and checks the shape of each script proposed from it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& script : ProjectScripts::fromProcfile(fuzz::text(data, size))) {
        // The size is tested first, so command[2] is not read here from a shorter command; the
        // line-break check below relies on this too.
        fuzz::check(script.command.size() == 3 && !script.command[2].empty(), "a command is sh -c and a line");
        fuzz::check(!script.name.starts_with('#'), "no comment is proposed");
        fuzz::check(script.name.find('\n') == std::string::npos && script.command[2].find('\n') == std::string::npos,
                    "no line break inside a proposal");
    }
    return 0;
}
