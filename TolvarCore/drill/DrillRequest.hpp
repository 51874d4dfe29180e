#pragma once
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drill/ChangeTable.hpp"
#include "foundation/Date.hpp"

namespace tolvar {

// The drill worker's whole input: where to look and for how long.
struct DrillRequest {
    struct App {
        std::string name;
        std::string bundleID;  // empty when the app has none

        template <class S, class F>
        static void eachField(S& s, F&& f) {
            f("name", s.name);
            f("bundleID", s.bundleID);
        }
        bool operator==(const App&) const = default;
    };
    struct Writer {
        std::string name;
        double gb = 0;  // written since `since`

        template <class S, class F>
        static void eachField(S& s, F&& f) {
            f("name", s.name);
            f("gb", s.gb);
        }
        bool operator==(const Writer&) const = default;
    };

    Date since;
    std::vector<ChangeTable::Entry> candidates;
    std::vector<App> running;
    std::vector<Writer> writers;
    double droppedGB = 0;
    double seconds = 45;  // the whole drill's budget
    double slice = 3;     // the most one candidate may take
    std::string home;
    std::vector<std::string> roots;

    // The most a request may hold: far above what the helper sends (the change table's cap of
    // candidates, each with a long path), low enough that the worker reading one stays small.
    static constexpr std::size_t maxBytes = 8u << 20;
    static constexpr std::size_t maxDepth = 4;
    static constexpr std::size_t maxValues = 100'000;

    DrillRequest() = default;
    // Every other field at its default; the home folder and the watched roots read now.
    DrillRequest(Date since, std::vector<ChangeTable::Entry> candidates);

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("since", s.since);
        f("candidates", s.candidates);
        f("running", s.running);
        f("writers", s.writers);
        f("droppedGB", s.droppedGB);
        f("seconds", s.seconds);
        f("slice", s.slice);
        f("home", s.home);
        f("roots", s.roots);
    }
    bool operator==(const DrillRequest&) const = default;

    // Compact, keys in field order; absent when a number is not finite.
    std::optional<std::string> encoded() const;
    // Strict: every key present and of its type, and within the bounds above; absent otherwise.
    static std::optional<DrillRequest> decoded(std::string_view text);
    // The same, with why a request does not read in `why` (left as it is when it reads).
    static std::optional<DrillRequest> decoded(std::string_view text, std::string* why);
};

void to_json(nlohmann::json& j, const DrillRequest::App& a);
void from_json(const nlohmann::json& j, DrillRequest::App& a);
void to_json(nlohmann::json& j, const DrillRequest::Writer& w);
void from_json(const nlohmann::json& j, DrillRequest::Writer& w);
void to_json(nlohmann::json& j, const DrillRequest& r);
void from_json(const nlohmann::json& j, DrillRequest& r);

}  // namespace tolvar
