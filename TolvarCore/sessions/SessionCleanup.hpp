#pragma once
#include "sampling/SessionRules.hpp"

namespace tolvar {

// The clean-up after finished coding-agent sessions. Its rules for a single process
// (mayClean, drives) are shared with the process scanner, which sits below it.
class SessionCleanup : public SessionRules {};

}  // namespace tolvar
