#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Config.hpp"
#include "relief/Ollama.hpp"

namespace tolvar {

// One holder of a big local AI model: a process, or a model loaded in Ollama.
struct BigAIHolder {
    std::string name;  // what the user is shown
    double gb = 0;
    std::optional<std::int32_t> pid;         // absent for a model in Ollama
    std::optional<std::string> ollamaModel;  // the model's name when it is one
    bool operator==(const BigAIHolder&) const = default;
};

// Who holds a big model now, and which idle Ollama models to unload, in that order.
struct BigAIPlan {
    std::vector<BigAIHolder> holders;
    std::vector<OllamaModel> unload;
    bool tooMany() const { return holders.size() >= 2; }
    bool operator==(const BigAIPlan&) const = default;
};

// Two big local AI models at once slow each other down and fill swap. Pure rules deciding who
// holds one, which idle Ollama models go, and what the user is told.
struct BigAI {
    // Graphics memory in GB from which a process that is not an app holds a big model.
    static constexpr double gpuGB = 2.0;

    // One process as the planner sees it.
    struct Process {
        std::int32_t pid = 0;
        std::string name;
        double gb = 0;
        double gpuGB = 0;  // 0 without a reading
        bool isApp = false;
        bool aiServer = false;  // a known local AI server
        bool ollama = false;    // part of the Ollama server: its models count instead
        bool operator==(const Process&) const = default;
    };

    // Big Ollama models (as "<name> in Ollama"), then big AI servers and big graphics users that
    // are not apps; largest first, ties in that order.
    static std::vector<BigAIHolder> holders(const std::vector<Process>& processes,
                                            const std::vector<OllamaModel>& ollama, double minGB);

    // Unloads idle big Ollama models, earliest expiry first (none first), only while two or
    // more holders compete; the one Ollama keeps longest stays when only Ollama models are big.
    static BigAIPlan plan(const std::vector<Process>& processes, const std::vector<OllamaModel>& ollama,
                          bool ollamaIdle, const Config::BigAI& config);

    // The alert text. Names are shown on one line; a model's name goes into an "ollama stop"
    // hint only when it is made of letters, digits and "._:/-".
    static std::string text(const BigAIPlan& plan, const std::vector<std::string>& unloaded,
                            const std::vector<std::string>& liveDown);

    // "a", "a and b", "a, b and c"; empty for none.
    static std::string joined(const std::vector<std::string>& names);

    // Whether a name may be shown inside a command the user could paste.
    static bool safeInCommand(std::string_view name);
};

}  // namespace tolvar
