/*
 * Turns the words of a command line into one answer and an exit status. The first word picks the
 * command; service verbs take the remaining words as a name, the listing commands go to functions
 * of their own, and runCommand answers the rest. Status questions first need a fresh record from
 * the helper, while help and version do without it. Text leaves through the ToolOutput passed
 * along, so the same path serves the terminal and a captured run. The version comes from the app
 * folder around the executable when that names one, else from the build.
 */
#include "cli/CommandLine.hpp"
#include "cli/Connections.hpp"
#include "cli/DiskCommand.hpp"
#include "cli/ServiceCommands.hpp"

#include "BuildVersion.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "foundation/Command.hpp"
#include "foundation/Config.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "status/Status.hpp"

namespace tolvar {

namespace {

// Pieces of one message joined (plain appends: GCC 12 warns wrongly on some chains of +).
std::string concat(std::initializer_list<std::string_view> pieces) {
    // The sizes are added up first so that the appends below fit in one reservation.
    size_t size = 0;
    for (auto piece : pieces) size += piece.size();
    std::string out;
    out.reserve(size);
    for (auto piece : pieces) out.append(piece);
    return out;
}

// An empty range gives an empty text, so `tolvar start` with no name hands "" to the service
// command.
std::string joinedWords(std::vector<std::string>::const_iterator begin, std::vector<std::string>::const_iterator end) {
    std::string out;
    for (auto it = begin; it != end; ++it) {
        if (it != begin) out += ' ';
        out += *it;
    }
    return out;
}

bool isServiceVerb(std::string_view command) { return command == "start" || command == "stop" || command == "restart"; }

int notAvailable(std::string_view command, const ToolOutput& io) {
    io.err(concat({"tolvar ", command, ": not available in this build yet\n"}));
    return 1;
}

}  // namespace

std::optional<std::string_view> commandAlias(std::string_view word) {
    if (word == "--help" || word == "-h") return "help";
    if (word == "--version" || word == "-v" || word == "-V") return "version";
    return std::nullopt;
}

std::optional<std::string> resolveCommand(const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    // The view points either into args or at an alias literal; both outlive the loop below.
    std::string_view word = args.front();
    if (auto alias = commandAlias(word)) word = *alias;
    for (std::string_view name : commandNames)
        if (name == word) return std::string(name);
    return std::nullopt;
}

ToolOutput ToolOutput::real() {
    return ToolOutput{
        [](std::string_view text) {
            // Flushed after each text, because errors bypass stdio and go straight to the
            // descriptor: unflushed output could otherwise appear after a later error.
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        },
        [](std::string_view text) { (void)writeAll(STDERR_FILENO, text); },  // a closed stderr: nowhere to say it
        Answers::Waiting::real(),
    };
}

int runCommandLineTool(const std::vector<std::string>& args) { return runCommandLineTool(args, ToolOutput::real()); }

int runCommandLineTool(const std::vector<std::string>& args, const ToolOutput& io) {
    auto command = resolveCommand(args);
    // The whole line is quoted back, not just its first word: `tolvar foo bar` names “foo bar”.
    // With no arguments the quotes are empty and the help follows just the same.
    if (!command) {
        io.err(concat({"tolvar: there's no command \u201c", joinedWords(args.begin(), args.end()), "\u201d.\n\n",
                       helpText, "\n"}));
        return 64;
    }
    // Skipping the first word is valid here: a resolved command means args is not empty.
    if (isServiceVerb(*command)) return runServiceCommand(*command, joinedWords(args.begin() + 1, args.end()), io);
    if (*command == "services") return listServices(io);
    if (*command == "connections") {
        showConnections(io);
        return 0;
    }
    if (*command == "disk") {
        showDisk(io);
        return 0;
    }
    return runCommand(*command, io);
}

int runCommand(const std::string& name, const ToolOutput& io) {
    if (name == "help") {
        io.out(concat({helpText, "\n"}));
        return 0;
    }
    if (name == "version") {
        io.out(concat({versionLine(bundleInfo(executablePath())), "\n"}));
        return 0;
    }
    if (name == "status" || name == "why" || name == "cool" || name == "free") {
        // The record is needed even by cool and free: without one nothing is asked, and the exit
        // status is 1.
        auto record = Answers::fresh(io.waiting);
        if (!record) {
            io.out(concat({Answers::notRunning, "\n"}));
            return 1;
        }
        // status and why are worked out from the record, so they count as taken; cool and free
        // send a request, and its reply decides between 0 and 1.
        Answers::Reply reply;
        if (name == "status")
            reply = {Answers::summary(*record), true};
        else if (name == "why")
            reply = {Answers::why(*record), true};
        else if (name == "cool")
            reply = Answers::ask(Command::plain(Command::Kind::coolNow), io.waiting);
        else
            reply = Answers::ask(Command::plain(Command::Kind::freeNow), io.waiting);
        io.out(concat({reply.text, "\n"}));
        return reply.taken ? 0 : 1;
    }
    // runCommandLineTool handles the service verbs, services, connections and disk before it calls
    // here, so this is reached only by a direct call with one of those or an unknown name.
    return notAvailable(name, io);
}

std::optional<std::string> executablePath() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink neither ends the text with a null nor reports a cut, so a result that fills the
    // buffer may be incomplete and counts as a failure.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

std::optional<BundleInfo> bundleInfo(const std::optional<std::string>& executable) {
    // Linux has no main bundle of its own: only an executable inside an app folder has one.
    if (!executable) return std::nullopt;
    char* resolved = ::realpath(executable->c_str(), nullptr);
    if (!resolved) return std::nullopt;
    // realpath's buffer is ours to free; it is copied and released before any of the returns
    // below.
    std::string path = resolved;
    std::free(resolved);
    // For /opt/Tolvar.app/Contents/MacOS/tolvar the three steps up give /opt/Tolvar.app.
    std::string bundle = parentFolder(parentFolder(parentFolder(path)));
    std::string folderName = lastComponent(bundle);
    // The length test refuses a folder called just ".app".
    if (folderName.size() <= 4 || !endsWith(folderName, ".app")) return std::nullopt;
    auto bytes = readFile(joinPath(bundle, "Contents/Info.json"));
    if (!bytes) return std::nullopt;
    auto dictionary = parseJSON(*bytes);
    if (!dictionary || !dictionary->is_object()) return std::nullopt;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = dictionary->find(key);
        if (it == dictionary->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    return BundleInfo{text("CFBundleShortVersionString"), text("CFBundleVersion")};
}

BundleInfo builtVersion() { return BundleInfo{TOLVAR_VERSION, TOLVAR_COMMIT}; }

std::string versionLine(const std::optional<BundleInfo>& info) {
    const BundleInfo built = builtVersion();
    // The two sources are never mixed: a dictionary with build 34 but no version gives the built
    // version and the built commit, not 34.
    const BundleInfo& use = info && info->shortVersion ? *info : built;
    return "Tolvar " + use.shortVersion.value_or("?") + " (" + use.build.value_or("?") + ")";
}

}  // namespace tolvar
