// sqlite3's JSON output for the Codex, OpenCode and Cursor databases: the rows come from other
// programs' databases.
#include <nlohmann/json.hpp>

#include "TraceCheck.hpp"
#include "sessions/TraceReaders.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto rows = TraceReaders::rowsFrom(fuzz::text(data, size));
    // Output that does not read as rows ends the run here, since the readers below dereference the
    // result.
    if (!rows) return 0;
    for (const auto& trace : TraceReaders::codexThreadsFrom(*rows)) {
        fuzz::checkTitle(trace.title);
        // The presence test comes first: a thread with no resume command fails the check instead
        // of being dereferenced.
        fuzz::check(trace.resume && trace.resume->starts_with("codex resume "), "a Codex thread resumes with codex");
    }
    for (const auto& trace : TraceReaders::openCodeSessionsFrom(*rows)) fuzz::checkTitle(trace.title);
    // Cursor rows go in one at a time, and a row may give no chat; the two readers above take the
    // whole set.
    for (const auto& row : *rows)
        if (auto chat = TraceReaders::cursorChatFromRow(row)) {
            fuzz::checkTitle(chat->title);
            fuzz::check(!chat->folders.empty(), "a chat has a folder");
        }
    return 0;
}
