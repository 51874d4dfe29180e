/*
 * Prints the connection log as a table under a short statement of what the current settings allow.
 * showConnections gathers the settings and the logged rows, and connectionsText makes the whole
 * text from them without reading anything itself. Each row is laid out by connectionRow, whose
 * column widths the table's heading must match.
 */
#include "cli/Connections.hpp"

#include "cli/CommandLine.hpp"
#include "cli/ServiceCommands.hpp"
#include "foundation/Config.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "services/ConnectionLog.hpp"

namespace tolvar {

namespace {

// Cut to `width` characters or padded with spaces on the right to it.
std::string fitted(std::string_view text, std::size_t width) {
    // Widths are counted in characters rather than bytes: a host of 25 is cut to 20, and one of 4
    // gets 16 spaces.
    std::string out = prefixCharacters(text, width);
    std::size_t count = characterCount(out);
    if (count < width) out.append(width - count, ' ');
    return out;
}

std::string lastShown(Date last) {
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto tm = localCalendar(last);
    // A date that can't be converted gives an empty text, which the caller pads to a blank column,
    // so the row stays aligned.
    if (!tm || tm->tm_mon < 0 || tm->tm_mon > 11) return "";
    char time[8];
    std::snprintf(time, sizeof time, "%02d:%02d", tm->tm_hour, tm->tm_min);
    return format("%d %@ %@", tm->tm_mday, months[tm->tm_mon], time);
}

}  // namespace

std::string connectionRow(const Connection& row) {
    // 14 characters and two spaces put the count under "Times"; changing a width here means
    // changing the heading in connectionsText.
    return format("%@  %5d  %@  %@", fitted(lastShown(row.last), 14), row.count, fitted(row.host, 20), row.why);
}

std::string connectionsText(const Config& config, const std::vector<Connection>& rows, const std::string& logsShown) {
    std::string out;
    // The statement follows the settings as they are now, while the rows below may date from
    // before offline mode was turned on.
    if (config.privacy.offline) {
        out += "Offline mode is on: Tolvar makes no connections on its own.\n";
    } else {
        // Nothing here checks for updates: only what the settings ask for is named.
        out += "Tolvar sends nothing about you or this computer. It connects only for ";
        if (config.privacy.githubLookups) out += "PR names from GitHub (gh) and ";
        out += "checks from outside that you add.\n";
    }
    // Without rows the text ends here, with neither the heading nor the note on where the logs are
    // kept.
    if (rows.empty()) {
        out += "\nNo connections yet.\n";
        return out;
    }
    out += "\nLast            Times  Address               Why\n";
    for (const auto& row : rows) out += connectionRow(row) + "\n";
    out += "\nKept in " + logsShown +
           "/connections-*.json. Checks of servers on this computer aren't listed: they never leave it.\n";
    return out;
}

void showConnections(const ToolOutput& io) {
    Config config = Config::load(Paths::config()).config;
    io.out(connectionsText(config, ConnectionLog::readAll(Paths::home()), tildePath(Paths::logs())));
}

}  // namespace tolvar
