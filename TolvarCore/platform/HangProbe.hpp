#pragma once
#include <sys/types.h>

namespace tolvar {

// Whether a program still answers, the Linux way: one that keeps its main thread stopped or in
// uninterruptible sleep for the whole look does not. Looks at /proc every tenth of a second for
// up to `seconds`; a program that cannot be looked at (ended, or another user's) answers.
bool programAnswers(pid_t pid, double seconds);

}  // namespace tolvar
