#pragma once
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

// One of the user's own local servers: a process of this user that listens on TCP ports and
// is not an app. Identity is `pid`.
struct RunningServer {
    std::int32_t pid = 0;
    std::string name;                  // its display name
    std::vector<int> ports;            // distinct, ascending, never empty
    std::vector<std::string> command;  // its argument list, never empty
    std::optional<std::string> directory;

    // "shop (node)" for a server working in a project folder; the plain name when the folder
    // is absent, "/" or the user's home.
    std::string suggestedName() const;
    std::string suggestedName(std::string_view userHome) const;

    bool operator==(const RunningServer&) const = default;
};

// The live process table seen as servers and process trees, and argument lists turned into
// shell lines. No state; every call reads the process table afresh.
struct RunningServers {
    // Names never listed as the user's servers.
    static const std::vector<std::string>& systemOnly();
    // The same, and the usual databases, tunnels and model servers.
    static const std::vector<std::string>& skip();

    // The user's listening servers: not in `excluding`, not apps, not named by `skipping` (a
    // name equal to an entry, or beginning with it and a space). A server started by another
    // listed server gives way to it. Sorted by the lowest port, ties in the order found.
    static std::vector<RunningServer> find(const std::set<std::int32_t>& excluding,
                                           const std::vector<std::string>& skipping);

    // Every process below the given one, depth first (each child followed by its own
    // descendants, the last child first), without the given one. Parents 0 and 1 own nothing.
    static std::vector<std::int32_t> descendants(std::int32_t of);
    // The same over given (pid, parent) pairs, in the order the process list gives them.
    static std::vector<std::int32_t> descendants(std::int32_t of,
                                                 const std::vector<std::pair<std::int32_t, std::int32_t>>& parents);

    // The TCP ports the process listens on, distinct and ascending; port 0 left out.
    static std::vector<int> listeningPorts(std::int32_t pid);

    // The arguments as one shell line, each one word, joined with single spaces.
    static std::string shellLine(const std::vector<std::string>& arguments);
    // One argument as one shell word: as it is when nothing in it means anything to a shell
    // (no blank, control character or shell character), else between single quotes; an empty
    // argument is ''.
    static std::string shellWord(std::string_view argument);
};

}  // namespace tolvar
