#include "helper/Helper.hpp"

namespace tolvar {

void Helper::healthStep() {}

}  // namespace tolvar
