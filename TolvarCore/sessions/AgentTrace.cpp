/*
 * Compares folders as plain path text and passes JSON work to the shared field coders.
 */
#include "sessions/AgentTrace.hpp"

#include "foundation/JsonCoding.hpp"

namespace tolvar {

bool pathWithin(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder)) return false;
    // Equal sizes are settled first, so the index stays inside `path`.
    return path.size() == folder.size() || path[folder.size()] == '/';
}

bool AgentTrace::belongs(std::string_view to) const { return pathWithin(folder, to); }

void to_json(json& j, const AgentTrace& t) { writeFields(j, t); }
void from_json(const json& j, AgentTrace& t) { readFields(j, t); }

}  // namespace tolvar
