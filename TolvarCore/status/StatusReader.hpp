#pragma once
#include <optional>
#include <string_view>

namespace tolvar {

struct Status;

// Reading "status.json" cheaply. A full record is mostly its event log, and the command-line tool
// reads the file on every start, so the log is read by a small strict reader of its own while the
// rest of the record goes through the shared coders. Every text gives exactly what decode<Status>
// gives: the same record, or none.
namespace StatusReader {

// The record, or none when the text does not decode strictly.
std::optional<Status> decode(std::string_view text);

// The quick reading alone: a record only for a text it can vouch for (a sound JSON object with a
// single "events" list whose entries hold exactly "at", "level" and "text"); none otherwise,
// whether or not the text is a record, and then decode takes the full way.
std::optional<Status> quick(std::string_view text);

}  // namespace StatusReader
}  // namespace tolvar
