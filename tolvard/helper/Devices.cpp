#include "helper/Helper.hpp"

namespace tolvar {

void Helper::devicesStep() {}

std::string Helper::deviceWhat(DeviceKind kind) const { return "the " + std::string(label(kind)); }

void Helper::shutDownDevice(DeviceKind, const std::string&) {}

}  // namespace tolvar
