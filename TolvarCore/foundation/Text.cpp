/*
 * Text primitives over UTF-8 byte strings, built on utf8proc. Code-point work goes through
 * eachCodePoint, which turns bad bytes into U+FFFD, and eachClusterBreak adds grapheme boundaries
 * on top of it for counting and cutting. Trimming, splitting and joining work mostly on plain
 * bytes. formatArgs is a printf interpreter that rebuilds each specification to suit the type of
 * the argument it was actually given, with the thread's locale switched to "C" for the duration.
 */
#include "foundation/Text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace tolvar {

// Four bytes hold the longest UTF-8 sequence. A value past U+10FFFF encodes to zero bytes, so
// nothing is appended.
void appendCodePoint(std::string& out, char32_t cp) {
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

namespace {

// Walks a UTF-8 text one code point at a time; invalid bytes give U+FFFD and advance by one.
template <class F>
void eachCodePoint(std::string_view text, F&& f) {
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        auto n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {
            cp = 0xFFFD;
            n = 1;
        }
        f(cp, reinterpret_cast<const char*>(p), static_cast<size_t>(n));
        p += n;
        left -= n;
    }
}

}  // namespace

std::string decodeUTF8Lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    eachCodePoint(bytes, [&](utf8proc_int32_t cp, const char* raw, size_t n) {
        // U+FFFD arrives here in two ways: really present in the text (three bytes starting with
        // 0xEF, copied as they are) or standing for one bad byte. Each bad byte gets its own mark,
        // so FF FE becomes two, and the result can grow to three times the input.
        if (cp == 0xFFFD && !(n == 3 && static_cast<unsigned char>(raw[0]) == 0xEF))
            appendCodePoint(out, 0xFFFD);
        else
            out.append(raw, n);
    });
    return out;
}

namespace {
// Calls f(byteOffset) at the start of each grapheme cluster after the first.
template <class F>
void eachClusterBreak(std::string_view text, F&& f) {
    // -1 means no code point seen yet, so the start of the text is not reported as a break. The
    // state must live across the whole walk: flag pairs and joined emoji depend on more than the
    // two neighbouring code points.
    utf8proc_int32_t prev = -1;
    utf8proc_int32_t state = 0;
    size_t offset = 0;
    eachCodePoint(text, [&](utf8proc_int32_t cp, const char*, size_t n) {
        if (prev != -1 && utf8proc_grapheme_break_stateful(prev, cp, &state)) f(offset);
        prev = cp;
        offset += n;
    });
}
}  // namespace

std::string prefixCharacters(std::string_view text, size_t count) {
    if (count == 0) return {};
    // Cleaned first because the offsets found below must index the same string that is cut.
    std::string clean = decodeUTF8Lossy(text);
    // Starts at 1 since the first cluster has no break of its own. For "abc" and count 2, the
    // break at offset 1 raises clusters to 2 and the break at offset 2 becomes the cut, giving
    // "ab".
    size_t clusters = 1;
    size_t cut = std::string::npos;
    eachClusterBreak(clean, [&](size_t offset) {
        // The walk cannot be stopped from inside, so breaks after the cut are passed over.
        if (cut != std::string::npos) return;
        if (clusters == count) cut = offset;
        ++clusters;
    });
    return cut == std::string::npos ? clean : clean.substr(0, cut);
}

size_t characterCount(std::string_view text) {
    if (text.empty()) return 0;
    size_t n = 1;
    eachClusterBreak(text, [&](size_t) { ++n; });
    return n;
}

bool isLetter(char32_t c) {
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    // Relies on utf8proc numbering its letter categories consecutively from LU to LO; isNumber
    // does the same from ND to NO.
    return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
}

bool isNumber(char32_t c) {
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO;
}

bool isLetterOrNumber(char32_t c) { return isLetter(c) || isNumber(c); }

std::u32string codePoints(std::string_view text) {
    std::u32string out;
    eachCodePoint(text, [&](utf8proc_int32_t cp, const char*, size_t) { out.push_back(static_cast<char32_t>(cp)); });
    return out;
}

std::string foldCase(std::string_view text) {
    // utf8proc_map refuses invalid UTF-8, so bad bytes are replaced beforehand.
    std::string clean = decodeUTF8Lossy(text);
    utf8proc_uint8_t* out = nullptr;
    // Composing after folding makes "e" plus a combining accent equal to the single accented
    // letter. Folding may lengthen a text: "ß" becomes "ss".
    auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(clean.data()),
                          static_cast<utf8proc_ssize_t>(clean.size()), &out,
                          static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_COMPOSE | UTF8PROC_STABLE));
    // When mapping fails, the cleaned but unfolded text is returned, so callers get no error to
    // handle.
    if (n < 0 || !out) return clean;
    std::string folded(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    // utf8proc allocates the result with malloc, hence free and not delete.
    std::free(out);
    return folded;
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    // Both sides are folded, so "STRASSE" is found in "Straße". An offset in the folded text would
    // not fit the original, which is why just yes or no is returned.
    return foldCase(haystack).find(foldCase(needle)) != std::string::npos;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return foldCase(a) == foldCase(b); }

std::string lowercased(std::string_view text) {
    std::string out(text);
    // Bytes outside A to Z are left alone, so multi-byte characters survive intact.
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string trimmed(std::string_view text) {
    // ASCII white space only; a no-break space stays, unlike in trimmedOfBlanks.
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    size_t b = 0, e = text.size();
    while (b < e && isSpace(text[b])) ++b;
    while (e > b && isSpace(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

std::string trimmedOfBlanks(std::string_view text) {
    auto isBlank = [](utf8proc_int32_t cp) { return cp == '\t' || utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS; };
    // Offsets of the first and past the last code point that is not a blank.
    size_t begin = std::string_view::npos, end = 0, offset = 0;
    eachCodePoint(text, [&](utf8proc_int32_t cp, const char*, size_t n) {
        if (!isBlank(cp)) {
            if (begin == std::string_view::npos) begin = offset;
            // Moved on at each non-blank, so blanks between words stay and only the trailing ones
            // fall away.
            end = offset + n;
        }
        offset += n;
    });
    if (begin == std::string_view::npos) return {};
    return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> piecesOf(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // "<=" lets a text ending in a separator take one last, empty round; start then becomes size +
    // 1 and the loop ends.
    while (start <= text.size()) {
        auto end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            // A final line break adds no empty line, while empty lines inside are kept: "a\n\nb\n"
            // gives "a", "" and "b". A "\r" stays on its line.
            if (start < text.size()) lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::string joinedWithMore(const std::vector<std::string>& parts, std::size_t shown) {
    // Clamped so that the end iterator cannot pass the end of parts when shown is larger.
    std::vector<std::string> first(parts.begin(), parts.begin() + std::min(shown, parts.size()));
    std::string out = joined(first, ", ");
    if (parts.size() > shown) out += " and " + std::to_string(parts.size() - shown) + " more";
    return out;
}

namespace {
locale_t cLocale() {
    // Built on first use and kept for the life of the process, so formatting does not create a
    // locale each time.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}
}  // namespace

std::string formatArgs(std::string_view pattern, const std::vector<FormatArg>& args) {
    // Numbers are printed under the "C" locale whatever the process's locale is.
    locale_t previous = uselocale(cLocale());
    std::string out;
    size_t next = 0;
    size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c != '%') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            out.push_back('%');
            i += 2;
            continue;
        }
        // %[flags][width][.precision][length]conversion
        size_t j = i + 1;
        // The specification is rebuilt without its length letters, because the argument's own type
        // decides the length: "%5ld" becomes "%5lld".
        std::string conversion = "%";
        while (j < pattern.size() && std::string_view("-+ #0'").find(pattern[j]) != std::string_view::npos) {
            if (pattern[j] != '\'') conversion.push_back(pattern[j]);  // no grouping: the "C" locale has none
            ++j;
        }
        while (j < pattern.size() && ((pattern[j] >= '0' && pattern[j] <= '9') || pattern[j] == '.'))
            conversion.push_back(pattern[j++]);
        while (j < pattern.size() && std::string_view("hlqLzjt").find(pattern[j]) != std::string_view::npos) ++j;
        // A pattern that ends inside a specification is copied as it stands, so "50%" prints
        // "50%".
        if (j >= pattern.size()) {
            out.append(pattern.substr(i));
            break;
        }
        char conv = pattern[j];
        i = j + 1;
        // A specification without an argument left prints nothing; "%%" was handled above and uses
        // none up.
        const FormatArg* arg = next < args.size() ? &args[next] : nullptr;
        ++next;
        if (!arg) continue;
        // Enough for a plain "%f" of the largest double, which has 309 digits before the point;
        // snprintf cuts whatever is longer.
        char buf[512];
        auto asDouble = [&] {
            switch (arg->kind) {
                case FormatArg::Kind::integer: return static_cast<double>(arg->i);
                case FormatArg::Kind::unsignedInteger: return static_cast<double>(arg->u);
                case FormatArg::Kind::floating: return arg->d;
                default: return 0.0;
            }
        };
        switch (conv) {
            case '@':
            case 's': {
                std::string text;
                if (arg->kind == FormatArg::Kind::text)
                    text = std::string(arg->s);
                else if (arg->kind == FormatArg::Kind::floating)
                    text = formatArgs("%g", {arg->d});
                else if (arg->kind == FormatArg::Kind::integer)
                    text = std::to_string(arg->i);
                else
                    text = std::to_string(arg->u);
                conversion.push_back('s');
                if (conversion == "%s")
                    out += text;
                else {
                    // Room for the text plus padding, so a width below 512 fits.
                    std::vector<char> big(text.size() + 512);
                    snprintf(big.data(), big.size(), conversion.c_str(), text.c_str());
                    out += big.data();
                }
                break;
            }
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
            case 'c': {
                // Each numeric kind is brought to long long, a floating value losing its fraction;
                // a text argument leaves 0.
                long long v = 0;
                if (arg->kind == FormatArg::Kind::integer)
                    v = arg->i;
                else if (arg->kind == FormatArg::Kind::unsignedInteger)
                    v = static_cast<long long>(arg->u);
                else if (arg->kind == FormatArg::Kind::floating)
                    v = static_cast<long long>(arg->d);
                if (conv == 'c') {
                    conversion.push_back('c');
                    snprintf(buf, sizeof buf, conversion.c_str(), static_cast<int>(v));
                } else {
                    // Must match the long long passed below: 255 under "%04x" is printed with
                    // "%04llx" and gives "00ff".
                    conversion += "ll";
                    conversion.push_back(conv);
                    snprintf(buf, sizeof buf, conversion.c_str(), v);
                }
                out += buf;
                break;
            }
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                conversion.push_back(conv);
                snprintf(buf, sizeof buf, conversion.c_str(), asDouble());
                out += buf;
                break;
            default:
                // An unknown conversion is shown rather than dropped, though its argument has been
                // used up.
                out.append(conversion);
                out.push_back(conv);
                break;
        }
    }
    uselocale(previous);
    return out;
}

std::string shortestDecimal(double value) {
    char buf[64];
    // to_chars ignores the locale, and the shortest form of a double needs at most 24 characters.
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, result.ptr);
    // to_chars writes 100.0 as "100", which gets ".0" here; "1e+16" already has its exponent.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // "n": nan and inf stay as they are
    return text;
}

}  // namespace tolvar
