/*
 * Looks for large AI models held in memory, has Ollama unload some of them and tells the user what
 * was done or found. A check has three stages: BigAIStep::run copies what it needs into a
 * snapshot, checkBigModels works on that copy alone and may block, and bigAIReport takes the
 * result into helper state. With a brain queue the middle stage runs on the shared utility pool
 * and the last is queued back; without one all run in turn on the caller's thread. The checking
 * flag is set before the hand-over and cleared by the report, so checks do not overlap.
 */
#include "helper/Helper.hpp"
#include "helper/Steps.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "platform/dispatch/UtilityPool.hpp"
#include "relief/Notices.hpp"
#include "sampling/ProcessFacts.hpp"
#include "services/RunningServers.hpp"

namespace tolvar {

namespace {
// Ollama counts as idle once it has been quiet this long.
constexpr double ollamaIdleSeconds = 55;
constexpr int confirmReads = 10;
}  // namespace

// ---------------------------------------------------------------------------------------------
// Big local AI models

void Helper::bigAIStep() { step<BigAIStep>().run(*this); }

void Helper::BigAIStep::run(Helper& h) {
    const SystemSample& reading = h.round_.reading;
    if (!h.config_.bigAI.enabled || state.checking) return;
    Date t = h.now();
    BigModelSnapshot snapshot;
    snapshot.paused = h.isPaused();
    snapshot.settings = h.config_.bigAI;
    // A pause turns off the unloading only; the check still runs, so the user can still be told
    // about the models.
    if (snapshot.paused) snapshot.settings.unloadIdleOllama = false;
    snapshot.reading = reading;

    std::vector<std::int32_t> ollama;
    double ollamaCPU = 0;
    for (const auto& row : h.scanner_.lastPass()) {
        const auto& id = h.scanner_.identity(row.pid);
        // Only a server of the helper's own user is asked to unload anything.
        bool isOllama = id.tool && id.tool->name == "Ollama" && h.mayActOn(row.pid);
        // Ollama processes pass whatever their size, because their CPU use is summed below; other
        // processes count only from minGB up.
        if (!isOllama && row.gb < h.config_.bigAI.minGB) continue;
        if (isOllama) {
            ollama.push_back(row.pid);
            ollamaCPU += row.cpu;
        }
        auto gpu = h.scanner_.gpu().find(row.pid);
        snapshot.processes.push_back(BigAI::Process{row.pid, id.tool ? id.tool->name : id.name, row.gb,
                                                    gpu != h.scanner_.gpu().end() ? gpu->second : 0, id.isApp,
                                                    id.tool && id.tool->kind == ToolKind::aiServer, isOllama});
    }

    auto& quietSince = state.ollamaQuietSince;
    // The limit applies to the sum: with a limit of 5, two Ollama processes at 3% each make 6 and
    // count as busy. A busy pass, or one without Ollama processes, starts the quiet time over.
    if (!ollama.empty() && ollamaCPU < h.config_.agents.idleCPUPercent) {
        if (!quietSince) quietSince = t;
    } else {
        quietSince.reset();
    }
    // The first quiet pass gives 0 seconds and so is not idle yet; quiet since second 100 becomes
    // idle at second 155.
    snapshot.ollamaIdle = quietSince && t - *quietSince >= ollamaIdleSeconds;

    // One failed health check is not enough to call a service down; it takes two in a row.
    for (const auto& service : h.status_.services)
        if (service.enabled && service.state == ServiceStatus::State::running && service.health.failuresInARow > 1)
            snapshot.liveDown.push_back(service.name);

    for (std::int32_t pid : ollama) {
        auto args = commandLine(pid);
        // Only the process started with "serve" is asked for its ports. If they give no usable
        // address, the loop goes on to the next one.
        if (std::find(args.begin(), args.end(), "serve") == args.end()) continue;
        if ((snapshot.base = Ollama::base(RunningServers::listeningPorts(pid)))) break;
    }
    // Not found listening: where Ollama's own setting puts it (OLLAMA_HOST, as the server reads it),
    // else its default address. Only a loopback address is ever taken.
    if (!snapshot.base && !ollama.empty()) {
        const char* host = std::getenv("OLLAMA_HOST");
        snapshot.base = Ollama::base(host ? std::optional<std::string>(host) : std::nullopt);
    }

    state.checking = true;
    if (!h.queue_) {  // in-process: the check runs right here
        h.bigAIReport(checkBigModels(snapshot));
        return;
    }
    // The helper may be gone before the check ends, so the pool job uses only its copied snapshot.
    // `h` is touched only on the brain queue, after the weak pointer has shown that the step state
    // is still there.
    std::weak_ptr<int> life = h.step<HangsStep>().state.life;
    auto brain = h.queue_;
    UtilityPool::shared().async([&h, snapshot, life, brain] {
        auto result = checkBigModels(snapshot);
        brain->async([&h, result, life] {
            if (!life.expired()) h.bigAIReport(result);
        });
    });
}

BigModelResult checkBigModels(const BigModelSnapshot& s) {
    BigModelResult result;
    result.liveDown = s.liveDown;
    std::vector<OllamaModel> loaded;
    // A server that does not answer counts as holding no models, and the plan is then made from
    // the processes alone.
    if (s.base) loaded = Ollama::loaded(*s.base).value_or(std::vector<OllamaModel>{});
    result.plan = BigAI::plan(s.processes, loaded, s.ollamaIdle, s.settings);
    if (s.paused) result.plan.unload.clear();
    // When services do not answer, memory is short and the plan picked nothing, idle Ollama models
    // are unloaded anyway. With minGB at 4, a loaded 8 GB model is added and a 2 GB one stays. A
    // pause closes this path too, as unloadIdleOllama is then off.
    if (!s.liveDown.empty() && result.plan.unload.empty() && s.ollamaIdle && s.settings.unloadIdleOllama &&
        s.reading.memoryPressure != MemoryPressure::normal) {
        for (const auto& model : loaded)
            if (model.gb >= s.settings.minGB) result.plan.unload.push_back(model);
    }
    // Without an address nothing can be unloaded, but the plan still goes back for the report.
    if (!s.base) return result;
    for (const auto& model : result.plan.unload)
        if (Ollama::unload(model.name, *s.base)) result.unloaded.push_back(model);
    if (result.unloaded.empty()) return result;
    // The first read comes without a wait, so models that are already gone cost no delay.
    for (int read = 0; read < confirmReads; ++read) {
        auto now = Ollama::loaded(*s.base).value_or(std::vector<OllamaModel>{});
        bool anyLeft = std::any_of(result.unloaded.begin(), result.unloaded.end(), [&](const OllamaModel& gone) {
            return std::any_of(now.begin(), now.end(), [&](const OllamaModel& m) { return m.name == gone.name; });
        });
        if (!anyLeft) break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return result;
}

void Helper::bigAIReport(const BigModelResult& result) {
    step<BigAIStep>().state.checking = false;
    Date t = now();
    const auto& plan = result.plan;
    std::vector<std::string> unloadedNames, stillHeld;
    for (const auto& model : result.unloaded) unloadedNames.push_back(model.name);
    // Collects what still holds memory, to give the reason below: if an Ollama model was unloaded
    // and another program stays, that program is named; if no holder is left, the reason is short
    // memory.
    for (const auto& holder : plan.holders) {
        bool gone = holder.ollamaModel &&
                    std::find(unloadedNames.begin(), unloadedNames.end(), *holder.ollamaModel) != unloadedNames.end();
        if (!gone) stillHeld.push_back(holder.name);
    }
    for (const auto& model : result.unloaded) {
        std::string why = "unloaded while it sat idle and " +
                          (stillHeld.empty() ? std::string("memory was short") : BigAI::joined(stillHeld) + " ran") +
                          ": two big models at once slow each other down and fill swap; Ollama loads it again on its "
                          "next request";
        noteStopped(format("%@ in Ollama (%.1f GB)", model.name, model.gb), why);
    }

    const bool live = !result.liveDown.empty() && !plan.holders.empty();
    const double every = config_.alerts.everyMinutes;
    // At most one alert goes out per check. An unloading is told without asking the gate; after
    // it, models held while services are down come before the plain warning about too many.
    if (!result.unloaded.empty()) {
        sendAlert(BigAI::text(plan, unloadedNames, live ? result.liveDown : std::vector<std::string>{}), false);
    } else if (live && gate_.shouldSend("bigai-live", true, every, t)) {
        sendAlert(BigAI::text(plan, {}, result.liveDown), false);
    } else if (plan.tooMany() && gate_.shouldSend("bigai", true, every, t)) {
        sendAlert(BigAI::text(plan, {}, {}), false);
    }
    // The gate is also told when a condition does not hold; its answer is dropped because there is
    // nothing to send.
    if (!plan.tooMany()) (void)gate_.shouldSend("bigai", false, 0, t);
    if (!live) (void)gate_.shouldSend("bigai-live", false, 0, t);
}

}  // namespace tolvar
