#pragma once
// Fixture stores of other coding tools: SQLite databases built with the sqlite3 program, and
// files with modification times set by hand.
#include <string>

#include "SessionFixtures.hpp"

namespace tolvar::test {

// Single quotes for the shell.
inline std::string quotedForShell(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the SQL against the database (made when missing) with the real sqlite3 program.
inline void sqlite(const TempDir& dir, const std::string& database, const std::string& sql) {
    auto script = dir.write("script.sql", sql);
    if (sh("mkdir -p \"$(dirname " + quotedForShell(database) + ")\" && /usr/bin/sqlite3 " + quotedForShell(database) +
           " < " + quotedForShell(script)) != 0)
        throw std::runtime_error("sqlite3 failed on " + database);
}

inline const char* codexSchema() {
    return "create table threads(id text, cwd text, name text, title text, first_user_message text, updated_at "
           "integer, archived integer);\n";
}

inline const char* openCodeSchema() {
    return "create table session(id, directory text, title text, time_updated integer, time_archived "
           "integer);\n";
}

inline const char* itemTableSchema() { return "create table ItemTable(key text unique, value text);\n"; }

// SQL text literal.
inline std::string sqlText(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

}  // namespace tolvar::test
