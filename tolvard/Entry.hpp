#pragma once

namespace tolvar {

// Chooses the role from the arguments and runs it; returns the process's exit status.
int runMain(int argc, char** argv);

}  // namespace tolvar
