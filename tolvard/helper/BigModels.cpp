#include "helper/Helper.hpp"

namespace tolvar {

void Helper::bigAIStep(const SystemSample&) {}

}  // namespace tolvar
