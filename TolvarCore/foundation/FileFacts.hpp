#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/FileStamp.hpp"
#include "platform/Outcome.hpp"

namespace tolvar {

namespace fileFacts {

// The saved form of a cache: a JSON array of {"path", "stamp", "value"} objects.
// The value's key, "value", is required too; it is read by whoever knows its type.
struct Row {
    std::string path;
    FileStamp stamp;

    template <class S, class F>
    static void eachField(S& s, F&& f) {
        f("path", s.path);
        f("stamp", s.stamp);
    }

    bool operator==(const Row&) const = default;
};
void to_json(nlohmann::json& j, const Row& row);
void from_json(const nlohmann::json& j, Row& row);
// Writes the rows atomically (0600), creating the folder; `encode` fills the value of row i.
// The reason when encoding or writing failed (the old file is then untouched).
Outcome write(const std::string& file, const std::vector<Row>& rows,
              const std::function<void(std::size_t, nlohmann::json&)>& encode);
// Calls `each` for every saved entry; false when the file cannot be read, is not such an array,
// or `each` throws for a value that does not decode.
bool read(const std::string& file, const std::function<void(Row, const nlohmann::json&)>& each);

// Values of plain kinds; records bring their own to_json/from_json.
void encodeValue(nlohmann::json& j, const std::string& v);
void encodeValue(nlohmann::json& j, bool v);
void encodeValue(nlohmann::json& j, int v);
void encodeValue(nlohmann::json& j, long v);
void encodeValue(nlohmann::json& j, long long v);
void encodeValue(nlohmann::json& j, unsigned v);
void encodeValue(nlohmann::json& j, unsigned long v);
void encodeValue(nlohmann::json& j, unsigned long long v);
void encodeValue(nlohmann::json& j, double v);
void decodeValue(const nlohmann::json& j, std::string& v);
void decodeValue(const nlohmann::json& j, bool& v);
void decodeValue(const nlohmann::json& j, int& v);
void decodeValue(const nlohmann::json& j, long& v);
void decodeValue(const nlohmann::json& j, long long& v);
void decodeValue(const nlohmann::json& j, unsigned& v);
void decodeValue(const nlohmann::json& j, unsigned long& v);
void decodeValue(const nlohmann::json& j, unsigned long long& v);
void decodeValue(const nlohmann::json& j, double& v);
template <class V>
void encodeValue(nlohmann::json& j, const V& v) {
    to_json(j, v);
}
template <class V>
void decodeValue(const nlohmann::json& j, V& v) {
    from_json(j, v);
}

}  // namespace fileFacts

// Facts derived from files that rarely change, kept per path with the file's stamp and read again
// only when the stamp changes. Shared between threads: one lock guards the entries and counters,
// and it is never held while a file is read or the cache is written.
template <class Value>
class FileFacts {
public:
    struct Saved {
        std::string path;
        FileStamp stamp;
        Value value;
    };

    FileFacts() = default;
    FileFacts(const FileFacts&) = delete;
    FileFacts& operator=(const FileFacts&) = delete;

    // The value for the file, from the cache while its stamp is unchanged, else from `read`.
    // Without a stamp the file's own is taken; a file without one is read every time, uncached.
    template <class Read>
    Value value(const std::string& path, std::optional<FileStamp> stamp, Read&& read) {
        if (!stamp) stamp = FileStamp::of(path);
        if (!stamp) {
            Value fresh = read();
            std::lock_guard guard(lock_);
            count(1);
            return fresh;
        }
        {
            std::lock_guard guard(lock_);
            auto it = entries_.find(path);
            if (it != entries_.end() && it->second.first == *stamp) return it->second.second;
        }
        // Read outside the lock: slow reads of different files may run at once. Two threads
        // missing on one path both read it; the later store wins.
        Value fresh = read();
        std::lock_guard guard(lock_);
        entries_.insert_or_assign(path, std::make_pair(*stamp, fresh));
        count(1);
        return fresh;
    }
    template <class Read>
    Value value(const std::string& path, Read&& read) {
        return value(path, std::nullopt, std::forward<Read>(read));
    }

    // Drops entries under `folder` whose paths are not in `paths` (anything with count()).
    template <class PathSet>
    void keep(const PathSet& paths, std::string folder) {
        if (folder.empty() || folder.back() != '/') folder.push_back('/');
        std::lock_guard guard(lock_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->first.compare(0, folder.size(), folder) == 0 && paths.count(it->first) == 0)
                it = entries_.erase(it);
            else
                ++it;
        }
    }

    // Drops every entry and sets both counters to 0, as a new process starts (tests).
    void clear() {
        std::lock_guard guard(lock_);
        entries_.clear();
        reads_.store(0, std::memory_order_relaxed);
        unsaved_.store(0, std::memory_order_relaxed);
    }

    std::size_t count() const {
        std::lock_guard guard(lock_);
        return entries_.size();
    }
    // Values computed since the cache was made, and since the last load or save. Read without
    // the lock: a slightly stale number is fine for deciding when to save.
    std::int64_t reads() const { return reads_.load(std::memory_order_relaxed); }
    std::int64_t unsaved() const { return unsaved_.load(std::memory_order_relaxed); }

    // Fills an empty cache from the file; false (cache unchanged) when the file is missing,
    // damaged or the cache already has entries.
    bool load(const std::string& file) {
        std::vector<Saved> saved;
        bool ok = fileFacts::read(file, [&](fileFacts::Row row, const nlohmann::json& j) {
            Saved s{std::move(row.path), row.stamp, Value{}};
            fileFacts::decodeValue(j, s.value);
            saved.push_back(std::move(s));
        });
        if (!ok) return false;
        std::lock_guard guard(lock_);
        if (!entries_.empty()) return false;
        for (auto& s : saved) entries_.insert_or_assign(std::move(s.path), std::make_pair(s.stamp, std::move(s.value)));
        unsaved_.store(0, std::memory_order_relaxed);
        return true;
    }

    // Writes every entry to the file (atomically, 0600); the reason when that failed. Entries
    // count as saved either way: a cache that cannot be written is tried again after new reads.
    Outcome save(const std::string& file) {
        std::vector<fileFacts::Row> rows;
        std::vector<Value> values;
        {
            std::lock_guard guard(lock_);
            rows.reserve(entries_.size());
            values.reserve(entries_.size());
            for (const auto& [path, entry] : entries_) {
                rows.push_back(fileFacts::Row{path, entry.first});
                values.push_back(entry.second);
            }
            unsaved_.store(0, std::memory_order_relaxed);
        }
        return fileFacts::write(file, rows,
                                [&](std::size_t i, nlohmann::json& j) { fileFacts::encodeValue(j, values[i]); });
    }

private:
    void count(std::int64_t n) {
        reads_.fetch_add(n, std::memory_order_relaxed);
        unsaved_.fetch_add(n, std::memory_order_relaxed);
    }

    mutable std::mutex lock_;
    std::map<std::string, std::pair<FileStamp, Value>> entries_;
    std::atomic<std::int64_t> reads_{0};
    std::atomic<std::int64_t> unsaved_{0};
};

}  // namespace tolvar
