#include "helper/Helper.hpp"

namespace tolvar {

void Helper::freezeStep(const SystemSample&, FreezeRisk, const std::vector<Program>&, const std::set<std::int32_t>&) {}

}  // namespace tolvar
