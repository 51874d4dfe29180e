#include "helper/Helper.hpp"

namespace tolvar {

void Helper::devicesStep() {}

}  // namespace tolvar
