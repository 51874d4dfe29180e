/*
 * Keeps the list of slowed processes as JSON, where each entry carries the process's pid and
 * start, its main priorities and a list of threads. load() and save() leave the file work to
 * readStore and writeStore and hand both the same decoder, so both judge stored text by one rule.
 */
#include "sampling/SlowedStore.hpp"

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"

namespace tolvar {
namespace {

// One thread's earlier priorities; the thread id only where a list holds several.
void putPriority(json& j, const EarlierPriority& p) {
    j["nice"] = p.nice;
    j["io"] = p.io;
}

void readPriority(const ObjectReader& f, EarlierPriority& p) {
    f("nice", p.nice);
    f("io", p.io);
}

}  // namespace

void to_json(json& j, const SlowedProcess& s) {
    j = json::object();
    j["pid"] = s.process.pid;
    j["start"] = s.process.start;
    // These two values sit beside pid and start in the outer object; each thread's pair sits
    // beside its own tid.
    putPriority(j, s.main);
    json threads = json::array();
    for (const auto& [tid, earlier] : s.threads) {
        json t{{"tid", tid}};
        putPriority(t, earlier);
        threads.push_back(std::move(t));
    }
    j["threads"] = std::move(threads);
}

void from_json(const json& j, SlowedProcess& s) {
    ObjectReader f(j);
    f("pid", s.process.pid);
    f("start", s.process.start);
    readPriority(f, s.main);
    // The key must be there even when the list is empty, as to_json writes it. The test has to
    // precede the lookup, because operator[] on a const json needs an existing key.
    if (!f.has("threads")) throw JsonError("missing key threads");
    const json& threads = f.raw()["threads"];
    if (!threads.is_array()) throw JsonError("threads: expected a list");
    // Drops what the target held before, so old threads do not mix with the decoded ones.
    s.threads.clear();
    for (const auto& item : threads) {
        ObjectReader t(item);
        pid_t tid = 0;
        EarlierPriority earlier;
        t("tid", tid);
        readPriority(t, earlier);
        s.threads.emplace(tid, earlier);
    }
}

namespace SlowedStore {

namespace {

std::optional<std::vector<SlowedProcess>> decodeList(std::string_view text) {
    try {
        std::vector<SlowedProcess> slowed;
        // Malformed text makes parse throw; the handler then drops the whole list rather than
        // returning the part decoded so far.
        readValue(json::parse(text), slowed);
        return slowed;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::vector<SlowedProcess> load(const std::string& path) {
    return readStore<std::vector<SlowedProcess>>(path, decodeList);
}

Outcome save(const std::string& path, const std::vector<SlowedProcess>& slowed) {
    return writeStore(path, json(slowed).dump(), [](std::string_view bytes) { return decodeList(bytes).has_value(); });
}

}  // namespace SlowedStore
}  // namespace tolvar
