/*
 * Judges a launch job's state from printed text by plain text matching, keeping nothing between
 * calls.
 */
#include "foundation/LaunchdJob.hpp"

#include "foundation/Text.hpp"

namespace tolvar::LaunchdJob {

bool running(std::string_view text) {
    for (const std::string& line : piecesOf(text, '\n'))
        if (startsWith(line, "\tpid = ")) return true;
    return false;
}

bool spawnFailed(std::string_view text) {
    // A live process outranks an exit code 78 still printed.
    if (text.empty() || running(text)) return false;
    return text.find("job state = spawn failed") != std::string_view::npos ||
           text.find("last exit code = 78") != std::string_view::npos;
}

}  // namespace tolvar::LaunchdJob
