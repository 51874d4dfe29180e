#include "foundation/Digest.hpp"

#include <sodium.h>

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
        out += hex[b >> 4];
        out += hex[b & 0x0F];
    }
    return out;
}

}  // namespace tolvar
