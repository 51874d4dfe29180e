#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Date.hpp"

namespace tolvar {

// One row of a connection log: every contact with one outside host for one reason.
struct Connection {
    std::string host;  // lower-cased
    std::string why;   // one of ConnectionReason's texts
    std::int64_t count = 1;
    Date first;
    Date last;

    // host + "|" + why
    std::string id() const;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("host", s.host);
        f("why", s.why);
        f("count", s.count);
        f("first", s.first);
        f("last", s.last);
    }
    bool operator==(const Connection&) const = default;
};

void to_json(nlohmann::json& j, const Connection& c);
void from_json(const nlohmann::json& j, Connection& c);

// The reasons this system gives for reaching another computer.
namespace ConnectionReason {
inline constexpr const char* updateCheck = "Update check";
inline constexpr const char* updateDownload = "Update download";
inline constexpr const char* releaseNotes = "Release notes for an update";
inline constexpr const char* diskRules = "Disk rules update";
inline constexpr const char* github = "PR name for a memory card (GitHub's gh tool, your own sign-in)";
std::string outside(std::string_view serviceName);
std::string check(std::string_view serviceName);
}  // namespace ConnectionReason

// The account of every contact with another computer, one row per host and reason. Each
// process keeps its own log and file; every member is safe to call from any thread.
class ConnectionLog {
public:
    static constexpr double saveEvery = 600;
    static constexpr std::size_t maxRows = 200;

    // The processes that keep a file, in the order `readAll` reads them.
    static const std::vector<std::string>& owners();

    // The lower-cased host when the address leaves this machine; none for loopback HTTP
    // addresses, texts that are not URLs, URLs without a host, and the loopback names
    // "localhost", "127.0.0.1", "::1", "[::1]". No side effect.
    static std::optional<std::string> host(std::string_view url);

    // The owner a process of that name keeps its file for: "tolvard" is the helper, "Tolvar"
    // the app; any other name keeps no file.
    static std::optional<std::string> ownerFor(std::string_view processName);
    // The name `shared` chooses its file by; set before the first use (the helper role names
    // itself, since on this system it runs from the one executable); otherwise the process's
    // own short name.
    static void setProcessName(std::string name);
    // This process's log, made on first use.
    static ConnectionLog& shared();

    // A log loaded from the file (none: kept in memory only) and saved to it.
    explicit ConnectionLog(std::optional<std::string> file);
    ConnectionLog(const ConnectionLog&) = delete;
    ConnectionLog& operator=(const ConnectionLog&) = delete;

    // Counts one contact; saves at once for a new host and reason, else at most every saveEvery.
    void note(std::string_view host, const std::string& why, Date now);
    // Saves when something changed since the last save; a failed save leaves it to try again.
    void flush(Date now);
    // The rows, newest first.
    std::vector<Connection> all() const;
    const std::optional<std::string>& file() const { return file_; }

    // The rows of every owner's file under the home folder, sorted; rows are not merged.
    static std::vector<Connection> readAll(const std::string& homeFolder);

    // ---- the steps on bytes ----
    // Newest `last` first, then by id in code-point order.
    static void sort(std::vector<Connection>& rows);
    // The rows of a file's bytes, the first of each id kept; empty when they do not decode.
    static std::vector<Connection> decodeRows(std::string_view bytes);
    static std::optional<std::string> encodeRows(std::vector<Connection> rows);

private:
    std::optional<std::string> file_;
    mutable std::mutex lock_;
    std::map<std::string, Connection> rows_;
    bool dirty_ = false;
    Date saved_{-1e300};
};

}  // namespace tolvar
