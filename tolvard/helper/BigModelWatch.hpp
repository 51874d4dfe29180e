#pragma once
#include <optional>
#include <string>
#include <vector>

#include "foundation/Config.hpp"
#include "foundation/Date.hpp"
#include "relief/BigAI.hpp"
#include "sampling/SystemSample.hpp"

namespace tolvar {

// What the helper keeps between big-model checks.
struct BigModelWatch {
    std::optional<Date> ollamaQuietSince;  // since when the Ollama processes together were quiet
    bool checking = false;                 // a check is under way; no second one starts
};

// What a big-model check works from, copied so that it touches no helper state.
struct BigModelSnapshot {
    std::optional<std::string> base;  // the Ollama server's loopback address
    std::vector<BigAI::Process> processes;
    bool ollamaIdle = false;
    Config::BigAI settings;  // unloadIdleOllama off while automatic actions are paused
    bool paused = false;
    std::vector<std::string> liveDown;  // services running but not answering
    SystemSample reading;
};

// What it found and did.
struct BigModelResult {
    BigAIPlan plan;
    std::vector<OllamaModel> unloaded;
    std::vector<std::string> liveDown;
};

// Asks Ollama what it holds, decides and unloads; blocks for the requests and for up to ten
// one-second waits until the unloaded models are gone, so it runs off the helper's own queue.
BigModelResult checkBigModels(const BigModelSnapshot& snapshot);

}  // namespace tolvar
