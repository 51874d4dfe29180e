#pragma once
#include <string_view>

namespace tolvar {

// Readings of launchctl's printed state of the helper's launch job. Only the lines tested here
// are relied on; everything else in the text is ignored.
namespace LaunchdJob {

// A line that begins with a tab and "pid = ".
bool running(std::string_view text);
// launchd could not start the job: "job state = spawn failed" or "last exit code = 78", while
// no process runs. An empty text says nothing.
bool spawnFailed(std::string_view text);

}  // namespace LaunchdJob
}  // namespace tolvar
