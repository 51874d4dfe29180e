/*
 * Finds the big local AI models held in memory, chooses idle Ollama ones to unload and words the
 * alert. plan() starts from holders() and only decides; text() takes the names of the unloaded
 * models separately from the plan, so the message can tell what was done rather than what was
 * planned. No state is kept between calls.
 */
#include "relief/BigAI.hpp"

#include <algorithm>
#include <limits>

#include "foundation/Text.hpp"
#include "relief/Notices.hpp"

namespace tolvar {

std::vector<BigAIHolder> BigAI::holders(const std::vector<Process>& processes, const std::vector<OllamaModel>& ollama,
                                        double minGB) {
    std::vector<BigAIHolder> out;
    for (const auto& model : ollama)
        if (model.gb >= minGB) out.push_back({model.name + " in Ollama", model.gb, std::nullopt, model.name});
    for (const auto& p : processes) {
        // The Ollama server's own processes are passed over because its models were counted above;
        // adding both would make one model look like two holders.
        if (p.ollama || p.gb < minGB) continue;
        if (p.aiServer || (!p.isApp && p.gpuGB >= gpuGB)) out.push_back({p.name, p.gb, p.pid, std::nullopt});
    }
    std::stable_sort(out.begin(), out.end(), [](const BigAIHolder& a, const BigAIHolder& b) { return a.gb > b.gb; });
    return out;
}

BigAIPlan BigAI::plan(const std::vector<Process>& processes, const std::vector<OllamaModel>& ollama, bool ollamaIdle,
                      const Config::BigAI& config) {
    BigAIPlan plan;
    plan.holders = holders(processes, ollama, config.minGB);
    // The holders are filled in before this return, so a caller still learns of the competition
    // when nothing may be unloaded.
    if (!config.enabled || !config.unloadIdleOllama || !ollamaIdle || !plan.tooMany()) return plan;

    std::vector<OllamaModel> candidates;
    for (const auto& model : ollama)
        if (model.gb >= config.minGB) candidates.push_back(model);
    auto expiry = [](const OllamaModel& m) {
        // A model without an expiry sorts as the earliest, so it is the first to go.
        return m.expires ? m.expires->seconds : -std::numeric_limits<double>::infinity();
    };
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const OllamaModel& a, const OllamaModel& b) { return expiry(a) < expiry(b); });

    bool bigOutsideOllama =
        std::any_of(plan.holders.begin(), plan.holders.end(), [](const BigAIHolder& h) { return !h.ollamaModel; });
    // After the sort the last candidate expires latest and is spared: with expiries 10, 20 and 30
    // the first two go. When a process outside Ollama is big too, all three go.
    if (!bigOutsideOllama && !candidates.empty()) candidates.pop_back();
    plan.unload = std::move(candidates);
    return plan;
}

std::string BigAI::joined(const std::vector<std::string>& names) {
    if (names.empty()) return "";
    std::string out = names.front();
    for (std::size_t i = 1; i < names.size(); ++i) {
        out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out;
}

bool BigAI::safeInCommand(std::string_view name) {
    if (name.empty()) return false;
    // The list of allowed characters keeps blanks, quotes, semicolons, backticks and $ out of the
    // command shown to the user.
    for (char c : name) {
        bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '.' && c != '_' && c != ':' && c != '/' && c != '-') return false;
    }
    return true;
}

std::string BigAI::text(const BigAIPlan& plan, const std::vector<std::string>& unloaded,
                        const std::vector<std::string>& liveDown) {
    // Names come from other programs: each is kept to one line.
    auto lines = [](const std::vector<std::string>& names) {
        std::vector<std::string> out;
        for (const auto& name : names) out.push_back(Notices::oneLine(name));
        return out;
    };
    std::vector<std::string> held;
    for (const auto& h : plan.holders) held.push_back(format("%@ (%.1f GB)", Notices::oneLine(h.name), h.gb));

    std::string out;
    if (liveDown.empty()) {
        out = "Two big AI models are running at once: " + joined(held) + ". Each slows the other down and swap fills.";
    } else {
        out = joined(lines(liveDown)) + (liveDown.size() == 1 ? " isn't" : " aren't") +
              " answering while big AI models hold memory: " + joined(held) + ".";
    }
    if (!unloaded.empty())
        out += " Tolvar unloaded " + joined(lines(unloaded)) +
               " from Ollama, which was idle; Ollama loads it again on its next request.";

    std::vector<const BigAIHolder*> kept;
    // Compared by the bare model name, as the shown name carries " in Ollama"; unloaded has to
    // hold bare names too.
    for (const auto& h : plan.holders)
        if (!h.ollamaModel || std::find(unloaded.begin(), unloaded.end(), *h.ollamaModel) == unloaded.end())
            kept.push_back(&h);
    // A single holder left competes with nothing, so advice follows only when two remain, or one
    // while something in liveDown isn't answering.
    if (kept.size() >= 2 || (kept.size() == 1 && !liveDown.empty())) {
        out += " To free one now: Free memory now offers to stop a local AI server";
        std::vector<std::string> hints;
        for (const auto* h : kept)
            if (h->ollamaModel && safeInCommand(*h->ollamaModel))
                hints.push_back("`ollama stop " + *h->ollamaModel + "` unloads " + *h->ollamaModel);
        if (!hints.empty()) out += ", and " + joined(hints);
        out += ".";
    }
    return out;
}

}  // namespace tolvar
