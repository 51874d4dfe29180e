#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Date.hpp"
#include "foundation/Service.hpp"
#include "services/HealthAsker.hpp"
#include "services/ServiceMachine.hpp"
#include "services/ServiceProcesses.hpp"
#include "services/ServiceStatus.hpp"

namespace tolvar {

class SerialQueue;
struct Config;

// The supervisor of one of the user's services. It starts the service through the login shell
// (or adopts a copy that already runs), learns of its end through a pidfd, starts it again
// after a growing pause, holds it back while what it needs is not up, stops and restarts it,
// and keeps the service's status row. Everything runs on one serial queue (the brain queue);
// timers and process watches hold the runner weakly, so a dropped runner's pending work does
// nothing. Make it with `make`.
class ServiceRunner : public std::enable_shared_from_this<ServiceRunner> {
public:
    enum class Level { info, warning, alert };
    using Log = std::function<void(Level, const std::string&)>;
    using Clock = std::function<Date()>;

    static std::shared_ptr<ServiceRunner> make(Service service, Log log, ServiceMachine machine, SerialQueue& queue,
                                               Clock clock = Date::now);

    // ---- what the helper sets and reads ----
    const Service& service() const { return service_; }
    ServiceStatus status;
    std::function<std::vector<std::string>(const Service&)> blockers = [](const Service&) {
        return std::vector<std::string>{};
    };
    // An on-demand service is off again: it ended (`ran`), or it was not running when the runner
    // was first made (nothing ran, so nothing was stopped).
    std::function<void(bool ran)> ended = [](bool) {};
    Log log;
    std::function<void()> changed = [] {};

    // The launched process runs, or an adopted one is watched.
    bool isRunning();

    // ---- starting ----
    // Starts the service unless it is off or runs; with adopt, a copy already running is
    // watched instead of a second one started.
    void start(bool adopt);
    void startIfWaiting();
    // The first start after the runner was made, with the pid the pid file kept for it.
    void startOrAdopt(std::optional<std::int32_t> pid);

    // ---- stopping and changes ----
    // Off: SIGTERM to its process tree and group at once (the state is stopped at once); what
    // is still there after the grace period gets SIGKILL.
    void stop();
    // Stop whatever runs (waiting up to the grace period, on this queue, before SIGKILL) and
    // start again at once, without adopting a copy.
    void restart();
    // Supervision ends; the program keeps running.
    void takeOffWatch();
    // The service's record changed.
    void update(const Service& service);
    // Forgets ended processes of old trees; true while the service runs or any of them lives.
    bool pruneLeaving();
    // Stops the service's container (when it has one) off this queue, then runs `then` here.
    void stopContainer(std::function<void()> then);
    // Moves the log aside once it passed its cap. A failure is told once, until a trim works again.
    Outcome trimLog();

    // ---- health ----
    // Asks the service's health and public addresses (an enabled service only); the answers
    // come back on this queue and update `status.health` and `status.publicHealth`. While the
    // configuration is offline an address that would leave the machine is not asked. Nothing is
    // asked while an earlier check still waits for an answer.
    void checkHealth(const Config& config);
    // How addresses are asked; none: the live way.
    std::shared_ptr<HealthAsker> asker;
    static constexpr int outsideFailuresToRestart = 3;

    // ---- read by tests ----
    int failures() const { return failures_; }
    std::optional<Date> nextStart() const { return nextStart_; }
    bool stopping() const { return stopping_; }
    const std::vector<ProcessRef>& leaving() const { return leaving_; }

    // 2^failures with failures clamped to 1...6, at most 60 s.
    static double restartDelay(int failures);

    static constexpr double launchCheck = 5.2;
    static constexpr double waitRecheck = 30;
    static constexpr double failedStartPause = 30;
    static constexpr double goodRun = 300;
    static constexpr double grace = 5;
    // The program search path of started services and of a program given by name.
    static const std::vector<std::string>& toolFolders();

    ServiceRunner(Service service, Log log, ServiceMachine machine, SerialQueue& queue, Clock clock);

private:
    struct Child {
        ProcessRef process;
        std::uint64_t serial = 0;
    };
    struct Adopted {
        std::int32_t pid = 0;
        std::unique_ptr<ServiceProcesses::Watch> exit;
        bool own = false;
    };

    Date now() const { return clock_(); }
    void say(Level level, const std::string& text);
    bool childRuns();
    void launch();
    void failToStart(const std::string& message);
    void processExited(std::uint64_t serial, Termination end);
    void repairEnd(const std::string& lastExit, const std::string& event);
    void armRestart(double pause);
    void armWaitRecheck(int token);
    std::optional<std::int32_t> findCopy();
    void adopt(std::int32_t pid, bool own);
    void adoptedExited(std::int32_t pid);
    std::optional<std::string> logFile();
    void localAnswer(const HealthAsker::Answer& answer);
    void outsideAnswer(const HealthAsker::Answer& answer);
    std::optional<std::string> resolveExecutable(const std::string& name);

    // The process and everything that belongs to it: its descendants and, for a process the
    // helper started (the leader of its own group), every member of its group.
    std::vector<ProcessRef> treeOf(const ProcessRef& root, bool ownGroup);
    // The signal to the group (when given) and to every process of the tree it did not reach.
    void terminate(const std::vector<ProcessRef>& tree, std::int32_t group, int signal);
    void watchLeaving(const std::vector<ProcessRef>& tree);
    void leavingEnded(std::int32_t pid);
    // Stops watching the adopted process; gives it, and whether an earlier helper started it,
    // while it still runs.
    std::optional<std::pair<ProcessRef, bool>> giveUpAdopted();
    void releaseLater(std::unique_ptr<ServiceProcesses::Watch> watch);

    Service service_;
    ServiceMachine machine_;  // pending kills after a stop hold it too
    ServiceProcesses& processes_;
    SerialQueue& queue_;
    Clock clock_;

    std::optional<Child> process_;
    std::uint64_t launches_ = 0;
    int failures_ = 0;
    std::optional<Date> nextStart_;
    bool stopping_ = false;
    std::optional<Adopted> adopted_;
    std::vector<ProcessRef> leaving_;
    std::map<std::int32_t, std::unique_ptr<ServiceProcesses::Watch>> leavingWatch_;
    int waitToken_ = 0;
    bool toldNoLog_ = false;
    bool toldTrimFailed_ = false;
    int healthAsking_ = 0;  // health answers still to come
    bool outsideUnchecked_ = false;  // the last check from outside couldn't leave this computer, and said so
};

}  // namespace tolvar
