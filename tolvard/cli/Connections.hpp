#pragma once
#include <string>
#include <vector>

namespace tolvar {

struct Config;
struct Connection;
struct ToolOutput;

// `tolvar connections`: what Tolvar sends and contacts under the privacy settings, then every
// row of the helper's and the app's connection logs, and where they are kept. Needs no helper.
void showConnections(const ToolOutput& io);

// The printed text, line feeds included, for these settings, rows and "logs" folder (as shown).
std::string connectionsText(const Config& config, const std::vector<Connection>& rows, const std::string& logsShown);

// One table row: the last contact ("d MMM HH:mm", local time) in 14 characters, the count in at
// least five, the host in 20 (cut or padded), the reason.
std::string connectionRow(const Connection& row);

}  // namespace tolvar
