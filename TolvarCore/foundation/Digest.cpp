/*
 * Turns bytes into a hexadecimal SHA-256 digest, and uses part of that digest to keep shortened
 * file names distinct.
 */
#include "foundation/Digest.hpp"

#include <sodium.h>

#include <algorithm>

namespace tolvar {

std::string sha256Hex(std::string_view bytes) {
    // sodium_init is idempotent and thread-safe.
    static const int ready = sodium_init();
    (void)ready;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * crypto_hash_sha256_BYTES);
    for (unsigned char b : digest) {
        // The high half goes first, so the byte 0xA3 becomes "a3".
        out += hex[b >> 4];
        out += hex[b & 0x0F];
    }
    return out;
}

std::string fittedName(std::string_view stem, std::string_view tail, std::string_view whole, std::size_t limit) {
    if (stem.size() + tail.size() <= limit) return std::string(stem) + std::string(tail);
    const std::string mark = std::string("-").append(sha256Hex(whole), 0, 16);
    // Compared before subtracting, because an unsigned difference below zero would wrap to a huge
    // length. With limit 40, a 5-byte tail and the 17-byte mark, 18 bytes of the stem stay.
    std::size_t keep = limit > tail.size() + mark.size() ? limit - tail.size() - mark.size() : 0;
    keep = std::min(keep, stem.size());
    while (keep > 0 && keep < stem.size() && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    return std::string(stem.substr(0, keep)) + mark + std::string(tail);
}

}  // namespace tolvar
