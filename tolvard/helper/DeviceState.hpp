#pragma once
#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/Date.hpp"
#include "foundation/DeviceKind.hpp"
#include "services/Devices.hpp"
#include "services/Docker.hpp"

namespace tolvar {

class SerialQueue;

// What the devices step keeps from one step to the next.
struct DeviceWatchState {
    DeviceUsage usage;
    std::map<DeviceKind, Date> front;                      // when each kind's window was last in front
    std::map<DeviceKind, std::vector<std::string>> names;  // of the running devices, one step behind
    std::set<DeviceKind> suggested;                        // named in an idle suggestion this idle spell
    bool readingNames = false;                             // a look-up of names is under way
};

// What the container engine watch keeps; the flags keep each kind of job to one at a time.
struct ContainerWatchState {
    DockerWatch watch;
    bool watching = false;
    bool asking = false;
    bool starting = false;
    bool clearing = false;
    std::vector<DockerContainer> downContainers;
    std::optional<Date> idleSince;
    std::map<pid_t, bool> engineProcess;  // per pid of the last pass
    std::optional<Date> lastClear;
    std::optional<double> lastFreedGB;
    std::optional<double> lastFreeGB;
    Docker::StartHooks startHooks = Docker::liveStartHooks();  // how a start-again waits
};

struct CacheClearState {
    bool cleaning = false;
    std::optional<double> lastFreeGB;  // free space when the last low-disk clearing started
    double settleSeconds = 2;          // before free space is read again after deleting
};

// The background jobs of these steps: one serial queue for the device look-ups, deletions and
// cache clearing ("tolvar.work"), one for the container tool's runs, so that no job of a kind
// overlaps another. Without a brain queue (tests) both queues are manual and the results are
// taken in on the caller's thread when the queues are run.
struct BackgroundQueues {
    std::shared_ptr<SerialQueue> work;
    std::shared_ptr<SerialQueue> containers;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);  // jobs hold it weakly
};

}  // namespace tolvar
