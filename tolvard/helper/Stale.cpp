#include "helper/Helper.hpp"

namespace tolvar {

void Helper::staleStep() {}

}  // namespace tolvar
