/*
 * Saves rows to a JSON array file and reads them back, leaving the "value" member of each row to a
 * callback of the caller. write() builds the whole text before it touches the disk, while read()
 * hands over rows one at a time as it decodes them.
 */
#include "foundation/FileFacts.hpp"

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"

namespace tolvar::fileFacts {

void to_json(json& j, const Row& row) { writeFields(j, row); }
void from_json(const json& j, Row& row) { readFields(j, row); }

Outcome write(const std::string& file, const std::vector<Row>& rows,
              const std::function<void(std::size_t, json&)>& encode) {
    json all = json::array();
    try {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // The row's own fields are written first, then the callback fills "value" in the same
            // object. The reference holds only until the next element is added.
            json& saved = all.emplace_back(rows[i]);
            encode(i, saved["value"]);
        }
    } catch (const std::exception& e) {
        return Outcome::failure("couldn't encode " + file + ": " + e.what());
    }
    auto text = dumpJSON(all);
    if (!text) return Outcome::failure("couldn't encode " + file + ": a number that JSON cannot hold");
    // The folder must exist before the file can be written. Both modes give access to the owner
    // alone.
    if (Outcome folder = makeFolders(parentFolder(file), 0700); !folder) return folder;
    return writeFileAtomically(file, *text, 0600);
}

bool read(const std::string& file, const std::function<void(Row, const json&)>& each) {
    auto text = readFile(file);
    if (!text) return false;
    auto all = parseJSON(*text);
    if (!all || !all->is_array()) return false;
    try {
        for (const auto& item : *all) {
            auto row = item.get<Row>();
            auto value = item.find("value");
            if (value == item.end()) return false;
            // Earlier rows have already been handed over when a later one turns out bad, so a
            // caller that gets false must discard what it collected. An exception thrown by the
            // callback also ends in false.
            each(std::move(row), *value);
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// long and long long are separate types even where their sizes match, so each has its own overload
// and a call with either stays unambiguous.
void encodeValue(json& j, const std::string& v) { j = v; }
void encodeValue(json& j, bool v) { j = v; }
void encodeValue(json& j, int v) { j = v; }
void encodeValue(json& j, long v) { j = v; }
void encodeValue(json& j, long long v) { j = v; }
void encodeValue(json& j, unsigned v) { j = v; }
void encodeValue(json& j, unsigned long v) { j = v; }
void encodeValue(json& j, unsigned long long v) { j = v; }
void encodeValue(json& j, double v) { j = v; }
void decodeValue(const json& j, std::string& v) { readValue(j, v); }
void decodeValue(const json& j, bool& v) { readValue(j, v); }
void decodeValue(const json& j, int& v) { readValue(j, v); }
void decodeValue(const json& j, long& v) { readValue(j, v); }
void decodeValue(const json& j, long long& v) { readValue(j, v); }
void decodeValue(const json& j, unsigned& v) { readValue(j, v); }
void decodeValue(const json& j, unsigned long& v) { readValue(j, v); }
void decodeValue(const json& j, unsigned long long& v) { readValue(j, v); }
void decodeValue(const json& j, double& v) { readValue(j, v); }

}  // namespace tolvar::fileFacts
