/*
 * Counts contacts with outside hosts in a locked map keyed by host and reason, and saves that map
 * as sorted JSON. note updates a row under the lock and then decides whether flush should write
 * the file. The process name picks the file once, when shared first builds the log, so
 * setProcessName has to come before that. readAll bypasses the live log and reads the files of
 * both owners, so it shows just what has been saved.
 */
#include "services/ConnectionLog.hpp"

#include <algorithm>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "foundation/URLComponents.hpp"
#include "platform/FileIO.hpp"
#include "platform/FileStatus.hpp"
#include "platform/PathNames.hpp"

namespace tolvar {

namespace {

// The name set by the role before the shared log was made; guarded by its own lock.
std::mutex& nameLock() {
    // A function-local static is built on the first call, so the lock and the name can be used
    // even while other static objects are still being set up.
    static std::mutex m;
    return m;
}
std::optional<std::string>& chosenName() {
    static std::optional<std::string> name;
    return name;
}

std::string ownShortName() {
    auto bytes = readFile("/proc/self/comm", 64);
    if (!bytes) return "";
    // The kernel ends this text with a newline. It has to go, because ownerFor compares whole
    // names and "tolvard\n" would match no owner.
    std::string name = *bytes;
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return name;
}

}  // namespace

// The constructor uses this text as the map key, and note builds the same key by hand from the
// lower-cased host. Both must keep the same form, or a loaded row and a new contact would be
// counted apart.
std::string Connection::id() const { return host + "|" + why; }

void to_json(json& j, const Connection& c) { writeFields(j, c); }
void from_json(const json& j, Connection& c) { readFields(j, c); }

std::string ConnectionReason::outside(std::string_view serviceName) {
    return "Check from outside: " + std::string(serviceName);
}
std::string ConnectionReason::check(std::string_view serviceName) {
    return "Health check: " + std::string(serviceName);
}

const std::vector<std::string>& ConnectionLog::owners() {
    static const std::vector<std::string> list{"helper", "app"};
    return list;
}

std::optional<std::string> ConnectionLog::host(std::string_view url) { return URLComponents::outsideHost(url); }

std::optional<std::string> ConnectionLog::ownerFor(std::string_view processName) {
    if (processName == "tolvard") return "helper";
    if (processName == "Tolvar") return "app";
    return std::nullopt;
}

void ConnectionLog::setProcessName(std::string name) {
    std::lock_guard guard(nameLock());
    chosenName() = std::move(name);
}

ConnectionLog& ConnectionLog::shared() {
    // Made once, on first use from any thread; never torn down (worker threads may note late).
    static ConnectionLog* log = [] {
        std::string name;
        {
            // The lock covers just the choice of the name and is released before the log reads its
            // file. A name set after this point no longer changes which file is used.
            std::lock_guard guard(nameLock());
            name = chosenName() ? *chosenName() : ownShortName();
        }
        std::optional<std::string> file;
        // An unknown process name leaves the file unset, which gives a log that lives in memory
        // and is lost at exit.
        if (auto owner = ownerFor(name)) file = Paths::connections(*owner, Paths::home());
        return new ConnectionLog(file);
    }();
    return *log;
}

ConnectionLog::ConnectionLog(std::optional<std::string> file) : file_(std::move(file)) {
    // A file that is absent, unreadable or does not decode leaves the log empty instead of
    // failing.
    if (!file_) return;
    auto bytes = readFile(*file_);
    if (!bytes) return;
    for (auto& row : decodeRows(*bytes)) rows_.emplace(row.id(), std::move(row));
}

std::vector<Connection> ConnectionLog::decodeRows(std::string_view bytes) {
    auto rows = decode<std::vector<Connection>>(bytes);
    if (!rows) return {};
    std::vector<Connection> kept;
    std::map<std::string, bool> ids;
    // emplace reports false for an id already seen, so a later duplicate is dropped, its count
    // included.
    for (auto& row : *rows)
        if (ids.emplace(row.id(), true).second) kept.push_back(std::move(row));
    return kept;
}

std::optional<std::string> ConnectionLog::encodeRows(std::vector<Connection> rows) {
    // The rows are taken by value, so sorting them here leaves the caller's order alone.
    sort(rows);
    json j = rows;
    auto text = dumpJSON(j, true);
    if (text) text->push_back('\n');
    return text;
}

void ConnectionLog::sort(std::vector<Connection>& rows) {
    // std::string compares bytes; on UTF-8 that is code-point order.
    std::stable_sort(rows.begin(), rows.end(), [](const Connection& a, const Connection& b) {
        // The id breaks ties between equal dates, so the same rows come out in the same order each
        // time.
        if (a.last != b.last) return a.last > b.last;
        return a.id() < b.id();
    });
}

void ConnectionLog::note(std::string_view host, const std::string& why, Date now) {
    std::string lower = lowercased(host);
    if (lower.empty()) return;
    bool isNew = false;
    bool due = false;
    {
        // This block must end before flush is called: flush takes the same lock, and std::mutex
        // cannot be locked twice by one thread.
        std::lock_guard guard(lock_);
        std::string key = lower + "|" + why;
        auto it = rows_.find(key);
        if (it == rows_.end()) {
            isNew = true;
            rows_.emplace(key, Connection{lower, why, 1, now, now});
            if (rows_.size() > maxRows) {
                // The row with the oldest last contact makes room, found by a scan of the whole
                // map. With 200 rows held, adding one makes 201 and this brings it back to 200.
                auto oldest = std::min_element(rows_.begin(), rows_.end(), [](const auto& a, const auto& b) {
                    return a.second.last < b.second.last;
                });
                rows_.erase(oldest);
            }
        } else {
            it->second.count += 1;
            it->second.last = now;
        }
        dirty_ = true;
        // After a save at 1000 s, a repeat contact at 1599 s waits and one at 1600 s saves. saved_
        // starts far in the past, so the first contact after a start is due even for a row loaded
        // from the file.
        due = isNew || now - saved_ >= saveEvery;
    }
    if (due) flush(now);
}

void ConnectionLog::flush(Date now) {
    // Held through the write as well, so contacts noted meanwhile wait, and none can slip in
    // between the copied rows and the clearing of dirty_.
    std::lock_guard guard(lock_);
    if (!dirty_ || !file_) return;
    (void)makeFolders(parentFolder(*file_));
    std::vector<Connection> rows;
    rows.reserve(rows_.size());
    for (const auto& [key, row] : rows_) rows.push_back(row);
    auto bytes = encodeRows(std::move(rows));
    if (!bytes) return;
    auto decodes = [](std::string_view b) { return decode<std::vector<Connection>>(b).has_value(); };
    if (!writeStore(*file_, *bytes, decodes)) return;
    // Reached just after a successful write. On failure both fields keep their values, so the
    // changes stay marked and the next note or flush can try again.
    dirty_ = false;
    saved_ = now;
}

std::vector<Connection> ConnectionLog::all() const {
    std::vector<Connection> rows;
    {
        // The rows are copied under the lock and sorted after it is released, which keeps other
        // threads waiting for less time.
        std::lock_guard guard(lock_);
        for (const auto& [key, row] : rows_) rows.push_back(row);
    }
    sort(rows);
    return rows;
}

std::vector<Connection> ConnectionLog::readAll(const std::string& homeFolder) {
    std::vector<Connection> rows;
    for (const auto& owner : owners()) {
        auto bytes = readFile(Paths::connections(owner, homeFolder));
        // An owner without a readable file is skipped, and the other's rows are still returned.
        if (!bytes) continue;
        for (auto& row : decodeRows(*bytes)) rows.push_back(std::move(row));
    }
    sort(rows);
    return rows;
}

}  // namespace tolvar
