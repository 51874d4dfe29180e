#pragma once

namespace tolvar {

// Another helper holds the lock of this folder: not a failure, nothing to restart.
constexpr int exitAlreadyRunning = 75;
// Tolvar's folder or its lock file could not be made, opened or locked (EX_CANTCREAT): a failure
// the service manager shows, and does not retry every few seconds.
constexpr int exitCantUseFolder = 73;

// The long-running helper: single instance, the brain queue, the event loop. Returns only with
// the exit status of a refused start; otherwise the process ends from the SIGTERM handler.
int runHelperRole();

}  // namespace tolvar
