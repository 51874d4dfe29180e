#include "foundation/Service.hpp"

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"
#include "foundation/UUID.hpp"

namespace tolvar {

TOLVAR_ENUM_TEXTS(Service::Kind, {Service::Kind::cloudflareTunnel, "cloudflareTunnel"},
                  {Service::Kind::command, "command"})

Service::Service(std::string id, std::string name) : id(std::move(id)), name(std::move(name)) {}

namespace {

// The usual install places first, then Debian's own.
constexpr const char* cloudflaredPlaces[] = {"/opt/homebrew/bin/cloudflared", "/usr/local/bin/cloudflared",
                                             "/usr/bin/cloudflared"};

std::vector<std::string> tunnelArguments(const Service& s) {
    std::vector<std::string> args{"tunnel", "--no-autoupdate", "run"};
    if (!s.localURL.empty()) {
        args.emplace_back("--url");
        args.push_back(s.localURL);
    }
    args.push_back(s.tunnelName);
    return args;
}

}  // namespace

std::optional<Service::Launch> Service::launch() const { return launch(isExecutableFile); }

std::optional<Service::Launch> Service::launch(const std::function<bool(const std::string&)>& isExecutable) const {
    switch (kind) {
        case Kind::command:
            if (command.empty() || command.front().empty()) return std::nullopt;
            return Launch{command.front(), std::vector<std::string>(command.begin() + 1, command.end())};
        case Kind::cloudflareTunnel: {
            if (tunnelName.empty()) return std::nullopt;
            std::string program = "cloudflared";
            for (const char* place : cloudflaredPlaces)
                if (isExecutable(place)) {
                    program = place;
                    break;
                }
            return Launch{std::move(program), tunnelArguments(*this)};
        }
    }
    return std::nullopt;
}

Service Service::asCommand() const {
    if (kind != Kind::cloudflareTunnel || tunnelName.empty()) return *this;
    Service s = *this;
    s.kind = Kind::command;
    s.command = {"cloudflared"};
    for (auto& arg : tunnelArguments(*this)) s.command.push_back(std::move(arg));
    s.tunnelName.clear();
    s.localURL.clear();
    return s;
}

std::string Service::newId() { return lowercased(randomUUID().substr(0, 8)); }

void to_json(json& j, const Service& s) { writeFields(j, s); }
void from_json(const json& j, Service& s) { readFields(j, s); }

}  // namespace tolvar
