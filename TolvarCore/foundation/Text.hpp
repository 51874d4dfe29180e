#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tolvar {

// Bytes from the kernel or another program, as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decodeUTF8Lossy(std::string_view bytes);

// The first `count` user-perceived characters (grapheme clusters) of a UTF-8 text.
std::string prefixCharacters(std::string_view text, size_t count);
// How many user-perceived characters the text has.
size_t characterCount(std::string_view text);

// Unicode letters (L*) and numbers (N*).
bool isLetter(char32_t c);
bool isNumber(char32_t c);
bool isLetterOrNumber(char32_t c);
// Code points of a UTF-8 text (invalid bytes become U+FFFD).
std::u32string codePoints(std::string_view text);
// One code point (not a surrogate, at most U+10FFFF) appended as UTF-8.
void appendCodePoint(std::string& out, char32_t cp);

// Case-folded comparison and containment (full Unicode case folding).
std::string foldCase(std::string_view text);
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// ASCII lower case, for texts that are known identifiers.
std::string lowercased(std::string_view text);

// Leading and trailing white space and line breaks removed.
std::string trimmed(std::string_view text);
// Leading and trailing blanks removed: horizontal tabs and Unicode space separators (Zs);
// line breaks stay.
std::string trimmedOfBlanks(std::string_view text);
std::vector<std::string> splitLines(std::string_view text);
// The pieces between separators, empty pieces left out ("/a//b/" at '/' gives a and b).
std::vector<std::string> piecesOf(std::string_view text, char separator);
bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
// The parts with the separator between each two.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);
// The first `shown` parts joined by ", ", then " and N more" for the rest ("a, b and 3 more").
std::string joinedWithMore(const std::vector<std::string>& parts, std::size_t shown);

// ---- printf-style formatting ------------------------------------------------------------------
// Takes the system's patterns verbatim: "%@" is a text, "%d" any whole number, "%.1f" a
// floating-point number, "%%" a per cent sign. Always the "C" locale (decimal point, no grouping).
struct FormatArg {
    enum class Kind { integer, unsignedInteger, floating, text } kind;
    long long i = 0;
    unsigned long long u = 0;
    double d = 0;
    std::string_view s;

    template <class T>
        requires(std::is_integral_v<T>&& std::is_signed_v<T>)
    FormatArg(T v) : kind(Kind::integer), i(v) {}
    template <class T>
        requires(std::is_integral_v<T>&& std::is_unsigned_v<T>)
    FormatArg(T v) : kind(Kind::unsignedInteger), u(v) {}
    FormatArg(double v) : kind(Kind::floating), d(v) {}
    FormatArg(float v) : kind(Kind::floating), d(v) {}
    FormatArg(std::string_view v) : kind(Kind::text), s(v) {}
    FormatArg(const std::string& v) : kind(Kind::text), s(v) {}
    FormatArg(const char* v) : kind(Kind::text), s(v ? v : "") {}
};

std::string formatArgs(std::string_view pattern, const std::vector<FormatArg>& args);

// The shortest decimal text that reads back as the same double, always with a fractional part
// or an exponent ("100.0", "0.1", "1e+16"); equal texts mean equal values.
std::string shortestDecimal(double value);

template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
    return formatArgs(pattern, std::vector<FormatArg>{FormatArg(args)...});
}

}  // namespace tolvar
