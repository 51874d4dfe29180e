#pragma once
#include <functional>
#include <string>

namespace tolvar {

// One unit of work for a queue, a pool or a source handler.
using DispatchTask = std::function<void()>;

// Where the dispatch layer reports what escaped a task (an exception) or what it could not set up.
// The default writes one line to standard error. Set it once at start-up (any thread may call it).
using DispatchLogHook = std::function<void(const std::string& line)>;
void setDispatchLogHook(DispatchLogHook hook);  // an empty hook restores the default
void dispatchLog(const std::string& line);

// Runs the task; an exception that escapes is logged as "<label>: <what>" and swallowed, so
// nothing a task does can stop the thread that runs it.
void runGuarded(const std::string& label, const DispatchTask& task);

}  // namespace tolvar
