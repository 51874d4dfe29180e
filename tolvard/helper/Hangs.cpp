#include "helper/Helper.hpp"

namespace tolvar {

void Helper::hangsStep() {}

}  // namespace tolvar
