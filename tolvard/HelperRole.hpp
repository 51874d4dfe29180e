#pragma once

namespace tolvar {

// The long-running helper: single instance, the brain queue, the event loop. Returns only with
// the exit status of a refused start (75); otherwise the process ends from the SIGTERM handler.
int runHelperRole();

}  // namespace tolvar
