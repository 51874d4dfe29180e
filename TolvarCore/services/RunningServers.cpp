#include "services/RunningServers.hpp"

namespace tolvar {

namespace {

bool needsQuotes(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == ' ') return true;
        if (std::string_view("\"'$`\\!*?&;|<>()[]{}#~").find(static_cast<char>(c)) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

std::string RunningServers::shellWord(std::string_view argument) {
    if (argument.empty()) return "''";
    if (!needsQuotes(argument)) return std::string(argument);
    std::string out = "'";
    for (char c : argument) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string RunningServers::shellLine(const std::vector<std::string>& arguments) {
    std::string out;
    for (const auto& argument : arguments) {
        if (!out.empty()) out += ' ';
        out += shellWord(argument);
    }
    return out;
}

}  // namespace tolvar
