#include "helper/Helper.hpp"

namespace tolvar {

void Helper::lowDiskStep(const SystemSample&) {}

}  // namespace tolvar
