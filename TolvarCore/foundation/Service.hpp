#pragma once
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/EnumText.hpp"

namespace tolvar {

// One of the user's own services as the configuration holds it: a command line or a
// Cloudflare tunnel that the helper starts, keeps alive and checks. Plain value.
struct Service {
    enum class Kind { cloudflareTunnel, command };
    static constexpr Kind allKinds[] = {Kind::cloudflareTunnel, Kind::command};

    // The program to start and its arguments.
    struct Launch {
        std::string program;
        std::vector<std::string> arguments;
        bool operator==(const Launch&) const = default;
    };

    std::string id;
    std::string name;
    bool enabled = true;
    Kind kind = Kind::command;
    std::string tunnelName;
    std::string localURL;
    std::vector<std::string> command;
    std::string directory;
    std::map<std::string, std::string> environment;
    std::string healthURL;
    std::string publicURL;
    bool onDemand = false;
    std::string group;
    std::vector<std::string> needs;
    std::string container;

    Service() = default;
    Service(std::string id, std::string name);

    // What to run, or nothing (an empty command or first word; a tunnel without a name).
    // A tunnel runs the first executable cloudflared among the usual install places, else the
    // bare word "cloudflared". No side effect.
    std::optional<Launch> launch() const;
    // The same with the executable test given (tests point it at fake files).
    std::optional<Launch> launch(const std::function<bool(const std::string&)>& isExecutable) const;

    // A tunnel service with a launch becomes a command service running "cloudflared" with the
    // launch's arguments; anything else comes back unchanged.
    Service asCommand() const;

    // A fresh id: the first eight characters of a random UUID, lower-cased.
    static std::string newId();

    // Calls f(key, field) for every field in declaration order (the JSON keys); S is Service
    // or const Service.
    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("id", s.id);
        f("name", s.name);
        f("enabled", s.enabled);
        f("kind", s.kind);
        f("tunnelName", s.tunnelName);
        f("localURL", s.localURL);
        f("command", s.command);
        f("directory", s.directory);
        f("environment", s.environment);
        f("healthURL", s.healthURL);
        f("publicURL", s.publicURL);
        f("onDemand", s.onDemand);
        f("group", s.group);
        f("needs", s.needs);
        f("container", s.container);
    }

    bool operator==(const Service&) const = default;
};
TOLVAR_ENUM_DECL(Service::Kind);

// Every key written; reading requires every key.
void to_json(nlohmann::json& j, const Service& s);
void from_json(const nlohmann::json& j, Service& s);

}  // namespace tolvar
