#pragma once
#include "platform/Outcome.hpp"
// What the helper has slowed, kept on disk while it is slowed: a helper that ends without
// putting programs back (a crash, a kill) leaves the next one able to.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "platform/ProcessControl.hpp"

namespace tolvar {

void to_json(nlohmann::json& j, const SlowedProcess& s);
void from_json(const nlohmann::json& j, SlowedProcess& s);

namespace SlowedStore {

// The saved list; empty when there is none. A file that reads but does not decode is moved aside
// (moveAside) so that the next save does not overwrite it unseen; one that cannot be read at all
// is never written over (save fails).
std::vector<SlowedProcess> load(const std::string& path);
// Replaces the file atomically, readable by the user alone; false when it could not be written.
Outcome save(const std::string& path, const std::vector<SlowedProcess>& slowed);

}  // namespace SlowedStore
}  // namespace tolvar
