#include "services/ConnectionLog.hpp"

#include "foundation/URLComponents.hpp"

namespace tolvar {

std::optional<std::string> ConnectionLog::host(std::string_view url) { return URLComponents::outsideHost(url); }

}  // namespace tolvar
