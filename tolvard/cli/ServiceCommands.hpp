#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Service.hpp"
#include "services/ServiceStatus.hpp"

namespace tolvar {

struct ToolOutput;

// `tolvar start`, `stop` and `restart` with a service's name: finds the service, leaves the
// request for the helper and follows "status.json" until the service reaches what was asked
// (at most 100 looks, 0.2 s apart), then prints its line. 0, or 1 when it ended up failed, the
// name is unknown, the helper is not running or did not take the request (said so, and the
// request taken back); 64 without a name.
int runServiceCommand(std::string_view verb, const std::string& name, const ToolOutput& io);

// `tolvar services`: one line per configured service, in configuration order, with how each is
// doing as the latest record says, even an old one (only whether it is switched on when that
// has no row for it). Without a running helper a blank line and the not-running answer follow.
// When "config.json" does not read, that on standard error and the services the record lists.
// Always 0: a listing is not a failure.
int listServices(const ToolOutput& io);

// The service's one line: its name padded to 22 characters (at least two blanks after it), its
// state, and its notes after " · ".
std::string serviceLine(const Service& service, const std::optional<ServiceStatus>& row);

// The user's home folder written as "~" at the start of a path.
std::string tildePath(const std::string& path);

}  // namespace tolvar
