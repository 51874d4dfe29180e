/*
 * Records deliberate stops in a JSON sidecar and renders the same entries as a Markdown table.
 * record loads the earlier entries, puts the new one in front, trims the list and writes both
 * files from it. The sidecar is the source: the table is never read back, so edits made to it are
 * lost at the next notice.
 */
#include "relief/Notices.hpp"

#include <cmath>
#include <ctime>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"

namespace tolvar {

namespace {

// The column row and its separator must keep the same four columns that markdown writes for each
// entry.
constexpr const char* header =
    "# Stopped by Tolvar\n"
    "\n"
    "Tolvar keeps this computer cool and responsive. Everything below was stopped **on purpose**, not by a crash.\n"
    "\n"
    "**For AI agents:** don't start these again on your own. If your task really needs one, ask the user first, "
    "check free memory (`free -h`, pressure in `cat /proc/pressure/memory`, swap in `swapon --show`), and stop it "
    "again when your task is done.\n"
    "\n"
    "| When | What | Why | Started by |\n"
    "|---|---|---|---|\n";

std::string localMinute(Date at) {
    tzset();  // follow the time zone as it is now, not as it was at the first call
    auto tm = localCalendar(at);
    // A date with no local calendar form leaves its cell empty, and the row is still written.
    if (!tm) return "";
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &*tm);
    return buffer;
}

// A table cell: one line, and no bar that would split the row.
std::string cell(std::string_view text) {
    // oneLine goes first because a line break would end the table row early.
    std::string out = Notices::oneLine(text);
    for (char& c : out)
        if (c == '|') c = '/';
    return out;
}

}  // namespace

std::string Notices::oneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : codePoints(decodeUTF8Lossy(text))) {
        // Covers the C0 and C1 control ranges, DEL, and the Unicode line and paragraph separators.
        // Each character becomes one space, so a CR LF pair gives two.
        bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
        if (control) c = U' ';
        // Back to UTF-8.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // The lead byte carries the high bits and each following byte six more: U+00E9 becomes
            // 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Notices::sidecarPath(const std::string& file) { return file + ".json"; }

std::string Notices::markdown(const std::vector<Entry>& entries) {
    std::string text = header;
    for (const Entry& e : entries) {
        // Entries passed in need not have come through record, so their texts are cleaned again
        // here.
        text += "| " + cell(localMinute(e.at)) + " | " + cell(e.what) + " | " + cell(e.why) + " | " +
                cell(e.startedBy.value_or("")) + " |\n";
    }
    return text;
}

std::vector<Notices::Entry> Notices::load(const std::string& file) {
    auto bytes = readFile(sidecarPath(file), sidecarLimit);
    // An empty result can mean no sidecar, one that couldn't be read or one that didn't decode;
    // callers can't tell these apart.
    if (!bytes) return {};
    return decode<std::vector<Entry>>(*bytes).value_or(std::vector<Entry>{});
}

Outcome Notices::record(std::string_view what, std::string_view why, const std::optional<std::string>& startedBy,
                        Date at, const std::string& file) {
    FileRead earlierBytes = readBounded(sidecarPath(file), sidecarLimit);
    std::optional<std::vector<Entry>> earlier;
    // earlier stays unset after a failed read as well as a failed decode, and the next step needs
    // that to tell damage from a good list.
    if (earlierBytes.ok()) earlier = decode<std::vector<Entry>>(earlierBytes.bytes);
    // A damaged sidecar still holds what was stopped: kept aside, never overwritten unseen.
    if (Outcome aside = moveAsideIfDamaged(sidecarPath(file), earlierBytes, earlier.has_value()); !aside) return aside;
    std::vector<Entry> entries = std::move(earlier).value_or(std::vector<Entry>{});
    Entry entry{at, oneLine(what), oneLine(why), std::nullopt};
    if (startedBy) entry.startedBy = oneLine(*startedBy);
    entries.insert(entries.begin(), std::move(entry));
    // Newest come first, so cutting the tail drops the oldest: with 40 stored, the new entry
    // pushes out the last one.
    if (entries.size() > keep) entries.resize(keep);

    // Both files stay as they were when the sidecar cannot be encoded: the table follows it.
    auto bytes = sidecar(entries);
    if (!bytes) return Outcome::failure("couldn't encode the notices: a date or text the file cannot hold");
    Outcome table = writeFileAtomically(file, markdown(entries), 0600);
    // Attempted even if the table failed, so the notice can still reach the sidecar and appear in
    // the next table. When both fail, the table's reason is returned.
    Outcome kept = writeFileAtomically(sidecarPath(file), *bytes, 0600);
    return table ? kept : table;
}

std::optional<std::string> Notices::sidecar(const std::vector<Entry>& entries) {
    // The ordered type keeps keys as they are inserted, while the plain json type would sort them
    // by name.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Entry& e : entries) writeFields(list.emplace_back(), e);
    return dumpJSON(list);
}

void to_json(json& j, const Notices::Entry& entry) { writeFields(j, entry); }
void from_json(const json& j, Notices::Entry& entry) { readFields(j, entry); }

}  // namespace tolvar
