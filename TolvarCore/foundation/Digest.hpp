#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvar {

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

// A file name of `stem` + `tail` within `limit` bytes: as it is when it fits, else the stem cut
// short (never inside a UTF-8 character) with "-" and 16 digits of the digest of `whole` between
// it and the tail, so that names stay apart and the same whole always gives the same name.
std::string fittedName(std::string_view stem, std::string_view tail, std::string_view whole, std::size_t limit);

}  // namespace tolvar
