#include "helper/Helper.hpp"

namespace tolvar {

void Helper::refreshFreeChoices() {}

}  // namespace tolvar
