#include "status/StatusReader.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"
#include "status/Event.hpp"
#include "status/Status.hpp"

namespace tolvar::StatusReader {

namespace {

// A position in the text. Every reader below answers false for a text it cannot vouch for.
struct Cursor {
    const char* at;
    const char* end;

    bool done() const { return at == end; }
    void skipSpace() {
        while (at != end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')) ++at;
    }
    bool take(char c) {
        if (at == end || *at != c) return false;
        ++at;
        return true;
    }
};

bool readHex4(Cursor& c, unsigned& out) {
    out = 0;
    for (int i = 0; i < 4; ++i, ++c.at) {
        if (c.done()) return false;
        char h = *c.at;
        unsigned digit;
        if (h >= '0' && h <= '9')
            digit = static_cast<unsigned>(h - '0');
        else if (h >= 'a' && h <= 'f')
            digit = static_cast<unsigned>(h - 'a' + 10);
        else if (h >= 'A' && h <= 'F')
            digit = static_cast<unsigned>(h - 'A' + 10);
        else
            return false;
        out = out * 16 + digit;
    }
    return true;
}

// The length of the well-formed UTF-8 sequence that starts at c (its lead byte at 0x80 or
// above), or 0: no overlong forms, no surrogates, nothing past U+10FFFF.
size_t sequenceLength(const Cursor& c) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(c.at[i]); };
    auto follows = [&](size_t i, unsigned char low, unsigned char high) {
        return static_cast<size_t>(c.end - c.at) > i && byte(i) >= low && byte(i) <= high;
    };
    const unsigned char lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF) return follows(1, 0x80, 0xBF) ? 2 : 0;
    if (lead == 0xE0) return follows(1, 0xA0, 0xBF) && follows(2, 0x80, 0xBF) ? 3 : 0;
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
        return follows(1, 0x80, 0xBF) && follows(2, 0x80, 0xBF) ? 3 : 0;
    if (lead == 0xED) return follows(1, 0x80, 0x9F) && follows(2, 0x80, 0xBF) ? 3 : 0;
    if (lead == 0xF0) return follows(1, 0x90, 0xBF) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3)
        return follows(1, 0x80, 0xBF) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
    if (lead == 0xF4) return follows(1, 0x80, 0x8F) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
    return 0;
}

// Past the bytes of a text that stand for themselves: printable ASCII but the quote and the
// backslash. Eight at a time while none of the eight needs a closer look.
void skipPlain(Cursor& c) {
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    while (c.end - c.at >= 8) {
        std::uint64_t v;
        std::memcpy(&v, c.at, 8);
        // a byte at 0x80 or above, below 0x20, a quote or a backslash
        if ((v & highs) | ((v - 0x20 * ones) & ~v & highs) | hasZero(v ^ ('"' * ones)) | hasZero(v ^ ('\\' * ones)))
            break;
        c.at += 8;
    }
    while (!c.done()) {
        auto b = static_cast<unsigned char>(*c.at);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) return;
        ++c.at;
    }
}

// One JSON text after its opening quote, unescaped into out, by the shared parser's grammar: no
// control characters, only the standard escapes, surrogates only in pairs, well-formed UTF-8.
bool readString(Cursor& c, std::string& out) {
    out.clear();
    for (;;) {
        const char* run = c.at;
        skipPlain(c);
        out.append(run, c.at);
        if (c.done()) return false;
        auto b = static_cast<unsigned char>(*c.at);
        if (b == '"') {
            ++c.at;
            return true;
        }
        if (b < 0x20) return false;
        if (b >= 0x80) {
            size_t n = sequenceLength(c);
            if (n == 0) return false;
            out.append(c.at, n);
            c.at += n;
            continue;
        }
        ++c.at;  // the backslash
        if (c.done()) return false;
        switch (*c.at++) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned code = 0;
                if (!readHex4(c, code)) return false;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    unsigned low = 0;
                    if (!c.take('\\') || !c.take('u') || !readHex4(c, low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    return false;
                }
                appendCodePoint(out, code);
                break;
            }
            default: return false;
        }
    }
}

// One event object, exactly the three keys of an event each once, each value a text its field reads.
bool readEvent(Cursor& c, Event& event, std::string& scratch) {
    if (!c.take('{')) return false;
    bool haveAt = false, haveLevel = false, haveText = false;
    for (;;) {
        c.skipSpace();
        if (!c.take('"') || !readString(c, scratch)) return false;
        c.skipSpace();
        if (!c.take(':')) return false;
        c.skipSpace();
        if (scratch == "text" && !haveText) {
            if (!c.take('"') || !readString(c, event.text)) return false;
            haveText = true;
        } else if (scratch == "at" && !haveAt) {
            if (!c.take('"') || !readString(c, scratch)) return false;
            auto at = parseISODate(scratch);
            if (!at) return false;
            event.at = *at;
            haveAt = true;
        } else if (scratch == "level" && !haveLevel) {
            if (!c.take('"') || !readString(c, scratch)) return false;
            auto level = enumFromText<Event::Level>(scratch);
            if (!level) return false;
            event.level = *level;
            haveLevel = true;
        } else {
            return false;  // another key, or one twice: the full way settles it
        }
        c.skipSpace();
        if (c.take(',')) continue;
        if (!c.take('}')) return false;
        return haveAt && haveLevel && haveText;
    }
}

// The event log: a list of events.
bool readEvents(Cursor& c, std::vector<Event>& events) {
    if (!c.take('[')) return false;
    c.skipSpace();
    if (c.take(']')) return true;
    std::string scratch;
    for (;;) {
        Event event;
        if (!readEvent(c, event, scratch)) return false;
        events.push_back(std::move(event));
        c.skipSpace();
        if (c.take(',')) {
            c.skipSpace();
            continue;
        }
        return c.take(']');
    }
}

// Past a text after its opening quote; escaped tells whether it held a backslash. Only sound
// JSON is walked right: the shared parser checks everything this passes over.
bool skipString(Cursor& c, bool& escaped) {
    escaped = false;
    while (!c.done()) {
        char ch = *c.at++;
        if (ch == '"') return true;
        if (ch == '\\') {
            escaped = true;
            if (c.done()) return false;
            ++c.at;
        }
    }
    return false;
}

bool isDelimiter(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == ',' || ch == ':' || ch == '[' || ch == ']' ||
           ch == '{' || ch == '}' || ch == '"';
}

// Past one value, by the same walk.
bool skipValue(Cursor& c) {
    int depth = 0;
    do {
        c.skipSpace();
        if (c.done()) return false;
        char ch = *c.at;
        bool escaped = false;
        if (ch == '"') {
            ++c.at;
            if (!skipString(c, escaped)) return false;
        } else if (ch == '{' || ch == '[') {
            ++depth;
            ++c.at;
        } else if (ch == '}' || ch == ']') {
            if (depth == 0) return false;
            --depth;
            ++c.at;
        } else if (ch == ',' || ch == ':') {
            if (depth == 0) return false;
            ++c.at;
        } else {
            while (!c.done() && !isDelimiter(*c.at)) ++c.at;  // a number, true, false or null
        }
    } while (depth > 0);
    return true;
}

}  // namespace

// Why the answer is the full decoder's: the walk over the top level is right for any sound JSON,
// so when the shared parser accepts the text with the event log replaced by [], the log stood
// where a value of the top-level key "events" stands, and that key was there once. The log was
// read strictly by the full decoder's own rules (a subset of what it accepts), so the original
// text is sound JSON too, every other field decodes from the same values, and the events are
// the ones the full decoder would make.
std::optional<Status> quick(std::string_view text) {
    Cursor c{text.data(), text.data() + text.size()};
    c.skipSpace();
    if (!c.take('{')) return std::nullopt;
    const char* logStart = nullptr;
    const char* logEnd = nullptr;
    std::vector<Event> events;
    c.skipSpace();
    if (c.take('}')) return std::nullopt;
    for (;;) {
        c.skipSpace();
        if (!c.take('"')) return std::nullopt;
        const char* keyStart = c.at;
        bool escaped = false;
        if (!skipString(c, escaped) || escaped) return std::nullopt;
        std::string_view key(keyStart, static_cast<size_t>(c.at - 1 - keyStart));
        c.skipSpace();
        if (!c.take(':')) return std::nullopt;
        c.skipSpace();
        if (key == "events") {
            if (logStart) return std::nullopt;
            logStart = c.at;
            if (!readEvents(c, events)) return std::nullopt;
            logEnd = c.at;
        } else if (!skipValue(c)) {
            return std::nullopt;
        }
        c.skipSpace();
        if (c.take(',')) continue;
        if (c.take('}')) break;
        return std::nullopt;
    }
    if (!logStart) return std::nullopt;

    std::string rest;
    rest.reserve(text.size() - static_cast<size_t>(logEnd - logStart) + 2);
    rest.append(text.data(), logStart);
    rest.append("[]");
    rest.append(logEnd, text.data() + text.size());
    auto status = tolvar::decode<Status>(rest);
    if (!status) return std::nullopt;
    status->events = std::move(events);
    return status;
}

std::optional<Status> decode(std::string_view text) {
    if (auto status = quick(text)) return status;
    return tolvar::decode<Status>(text);
}

}  // namespace tolvar::StatusReader
