#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tolvar {

// A downloaded AI model with files missing from its store.
struct BrokenModel {
    std::string source;  // "Hugging Face" or "Ollama"
    std::string name;    // "org/model", "llama3:latest"
    std::int64_t missing = 0;

    std::string id() const { return source + ":" + name; }
    bool operator==(const BrokenModel&) const = default;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("source", s.source);
        f("name", s.name);
        f("missing", s.missing);
    }
};

void to_json(nlohmann::json& j, const BrokenModel& model);
void from_json(const nlohmann::json& j, BrokenModel& model);

}  // namespace tolvar
