#include "helper/Helper.hpp"

#include "relief/FreezePlan.hpp"

namespace tolvar {

void Helper::freezeStep(const SystemSample&, FreezeRisk, const std::vector<Program>&, const std::set<std::int32_t>&) {}

std::vector<std::string> Helper::carryOutFreezePlan(const FreezePlan&, const std::string&, bool) { return {}; }

Program Helper::programFor(std::int32_t pid, double gb, double cpuPercent) {
    Program program;
    program.pid = pid;
    program.gb = gb;
    program.cpuPercent = cpuPercent;
    return program;
}

}  // namespace tolvar
