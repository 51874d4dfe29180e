#include "helper/Helper.hpp"

namespace tolvar {

void Helper::cleanupStep() {}

}  // namespace tolvar
