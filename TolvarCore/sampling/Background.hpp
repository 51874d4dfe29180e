#pragma once
// Slowing a program down and putting it back: the lowest CPU priority (nice 19) and the idle
// I/O class, with the earlier values remembered so they can be restored.
#include <sys/types.h>

#include <string>

namespace tolvar {

// On: remembers the earlier priorities and slows every thread of the process; refused (false)
// when the helper could not put it back afterwards. Off: restores what was remembered (or the
// normal priorities when the program was slowed by an earlier run). False for pid ≤ 0, an
// ended process or a refusal; a partial change is rolled back.
bool setBackground(pid_t pid, bool on);
// True while the process runs at nice 19 in the idle I/O class.
bool isBackground(pid_t pid);

// Probed once: whether this helper may raise a program's priority again (CAP_SYS_NICE, or a
// nice limit that allows priority 0). Without it the helper slows nothing on its own.
bool canRestorePriority();
// Says why slowing is unavailable and how to allow it (for the log and for answers).
std::string backgroundUnavailableReason();

}  // namespace tolvar
