#pragma once
#include <optional>
#include <string>

namespace tolvar {

// Why a program of a known family was busy, big or writing, in one sentence each, with the
// family's tip; plain sentences for any other program.
namespace Explain {

struct Cause {
    std::string cpu;     // when it was the busiest by processor time
    std::string memory;  // when it held the most memory
    std::string disk;    // when it wrote the most to disk
    std::optional<std::string> tip;

    bool operator==(const Cause&) const = default;
};

// The first family whose words the display name holds decides; the name is quoted as given.
Cause cause(const std::string& name);

}  // namespace Explain
}  // namespace tolvar
