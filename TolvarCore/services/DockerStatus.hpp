#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tolvar {

// The container engine's disk use in the container tool's own figures, taken at face value
// (its "GB" are decimal and are not converted to the 2^30-byte gigabytes used elsewhere).
struct DockerDisk {
    double imagesGB = 0;
    double danglingImagesGB = 0;
    double buildCacheGB = 0;
    double containersGB = 0;
    double volumesGB = 0;

    // What clearing the rebuildable parts would give back.
    double clearableGB() const { return buildCacheGB + danglingImagesGB; }

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("imagesGB", s.imagesGB);
        f("danglingImagesGB", s.danglingImagesGB);
        f("buildCacheGB", s.buildCacheGB);
        f("containersGB", s.containersGB);
        f("volumesGB", s.volumesGB);
    }

    bool operator==(const DockerDisk&) const = default;
};

// One container as the watch and the start-again see it.
struct DockerContainer {
    std::string id;
    std::string name;
    bool running = false;  // its state is "running", "restarting" or "paused"

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("id", s.id);
        f("name", s.name);
        f("running", s.running);
    }

    bool operator==(const DockerContainer&) const = default;
};

// The container engine's row in the status record.
struct DockerStatus {
    std::string engine;
    std::int64_t running = 0;
    std::int64_t stopped = 0;
    double idleSeconds = 0;  // since no container runs; 0 while one does
    double gb = 0;           // memory of the engine's processes
    std::optional<DockerDisk> disk;
    // While the engine does not answer: the containers that ran when it stopped; after it
    // answers again: those still not running. Absent when there are none.
    std::optional<std::vector<std::string>> down;
    std::optional<bool> engineDown;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("engine", s.engine);
        f("running", s.running);
        f("stopped", s.stopped);
        f("idleSeconds", s.idleSeconds);
        f("gb", s.gb);
        f("disk", s.disk);
        f("down", s.down);
        f("engineDown", s.engineDown);
    }

    bool operator==(const DockerStatus&) const = default;
};

void to_json(nlohmann::json& j, const DockerDisk& d);
void from_json(const nlohmann::json& j, DockerDisk& d);
void to_json(nlohmann::json& j, const DockerContainer& c);
void from_json(const nlohmann::json& j, DockerContainer& c);
void to_json(nlohmann::json& j, const DockerStatus& s);
void from_json(const nlohmann::json& j, DockerStatus& s);

}  // namespace tolvar
