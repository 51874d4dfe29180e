// The bytes of "logs/connections-helper.json" and "connections-app.json", read back at start and
// by `tolvar connections`.
#include <set>

#include "FuzzCheck.hpp"
#include "services/ConnectionLog.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto rows = ConnectionLog::decodeRows(fuzz::text(data, size));
    std::set<std::string> ids;
    for (const auto& row : rows) fuzz::check(ids.insert(row.id()).second, "each id is loaded once");
    auto bytes = ConnectionLog::encodeRows(rows);
    if (!bytes) return 0;  // a date the text form cannot hold
    auto again = ConnectionLog::decodeRows(*bytes);
    ConnectionLog::sort(rows);
    fuzz::check(again == rows, "saved rows read back as they were, sorted");
    return 0;
}
