#pragma once

namespace tolvar {

// A kernel memory-pressure trigger: a descriptor that signals POLLPRI when tasks stalled on
// memory for 150 ms within a 2 s window. -1 when the kernel has no pressure accounting or
// refuses every trigger this user may set.
int openMemoryPressureTrigger();

}  // namespace tolvar
