#include "helper/Helper.hpp"

namespace tolvar {

void Helper::dockerStep() {}

}  // namespace tolvar
