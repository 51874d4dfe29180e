/*
 * Turns a configured service into a program with arguments, and recognises that service again in
 * argument lists handed to it. A tunnel can be launched directly or rewritten as an ordinary
 * command; both use the same argument builder, so they agree on everything after the program. The
 * comparisons and the fingerprint look at `command`, so a tunnel's own fields count there only
 * after asCommand has moved them into it.
 */
#include "foundation/Service.hpp"

#include <algorithm>

#include "foundation/Digest.hpp"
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

// The tunnel's name goes last, after the optional "--url" pair, as the positional argument of
// "run".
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
            // Stays a bare name when none of the fixed places has an executable, so a result does
            // not prove that the program exists.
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
    // The bare name is enough for the comparisons below, which look only at the program's last
    // path component.
    s.command = {"cloudflared"};
    for (auto& arg : tunnelArguments(*this)) s.command.push_back(std::move(arg));
    s.tunnelName.clear();
    s.localURL.clear();
    return s;
}

std::string Service::newId() { return lowercased(randomUUID().substr(0, 8)); }

std::string Service::programName() const { return command.empty() ? std::string() : lastComponent(command.front()); }

bool Service::matches(std::string_view text) const {
    std::string wanted = trimmedOfBlanks(text);
    if (wanted.empty()) return false;
    return wanted == id || equalsIgnoringCase(wanted, name);
}

bool Service::isSameCommand(const std::vector<std::string>& arguments) const {
    if (arguments.empty() || arguments.size() != command.size()) return false;
    if (lastComponent(arguments.front()) != programName()) return false;
    return std::equal(arguments.begin() + 1, arguments.end(), command.begin() + 1);
}

// Accepts extra options, each with at most one separate value, between the words of `command`,
// which must all appear in order. For {"cloudflared", "tunnel", "run", "web"}, the list
// {"/usr/bin/cloudflared", "tunnel", "--loglevel", "info", "run", "web"} matches: "info" is taken
// as the option's value and `next` ends at 4. With "--loglevel=info" no value may follow, so a
// further stray word gives false.
bool Service::isRunningCopy(const std::vector<std::string>& arguments) const {
    if (kind != Kind::command || command.size() < 2 || arguments.size() < command.size()) return false;
    if (lastComponent(arguments.front()) != programName()) return false;
    size_t next = 1;  // the next wanted word of `command`
    bool valueMayFollow = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        // Tested before the option rule, so options that belong to `command` itself count as
        // wanted words.
        if (next < command.size() && word == command[next]) {
            ++next;
            valueMayFollow = false;
        } else if (!word.empty() && word.front() == '-') {
            valueMayFollow = word.find('=') == std::string::npos;
        } else if (valueMayFollow) {
            valueMayFollow = false;
        } else {
            return false;
        }
    }
    return next == command.size();
}

std::string Service::fingerprint() const {
    std::string bytes;
    // Separators keep word borders in the digest: {"a b", "c"} and {"a", "b c"} give different
    // bytes. The id and name stay out, so renaming a service leaves its fingerprint unchanged.
    for (size_t i = 0; i < command.size(); ++i) {
        if (i) bytes += '\x01';
        bytes += command[i];
    }
    bytes += '\0';
    bytes += directory;
    bytes += '\0';
    bool first = true;
    for (const auto& [key, value] : environment) {  // a std::map: ascending byte order of the keys
        if (!first) bytes += '\x01';
        first = false;
        bytes += key;
        bytes += '=';
        bytes += value;
    }
    return sha256Hex(bytes).substr(0, 24);  // the first 12 bytes of the digest
}

void to_json(json& j, const Service& s) { writeFields(j, s); }
void from_json(const json& j, Service& s) { readFields(j, s); }

}  // namespace tolvar
