#pragma once
#include <string>
#include <string_view>

namespace tolvar {

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace tolvar
