#pragma once

namespace tolvar {

// A kernel memory-pressure trigger: a descriptor that signals POLLPRI when tasks stalled on
// memory for 150 ms within a second. -1 when the kernel has no pressure accounting or refuses.
int openMemoryPressureTrigger();

}  // namespace tolvar
