// Rule packs: "local.json" as the user writes it, and downloaded "disk.json" with its signature
// in "disk.json.sig". The input is a signature line, then the pack's bytes.
#include <sodium.h>

#include "FuzzCheck.hpp"
#include "drill/DiskRules.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"

using namespace tolvar;

namespace {

// A key of the fuzzer's own, the same on every run: it signs whatever bytes come in.
struct FuzzKey {
    unsigned char pub[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    std::string key;
    FuzzKey() {
        fuzz::check(sodium_init() >= 0, "libsodium starts");
        unsigned char seed[crypto_sign_SEEDBYTES] = {7};
        crypto_sign_seed_keypair(pub, secret, seed);
        key = base64(pub, sizeof pub);
    }
    static std::string base64(const unsigned char* bytes, std::size_t size) {
        std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
        out.resize(out.size() - 1);
        return out;
    }
    std::string sign(std::string_view bytes) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), secret);
        return base64(sig, sizeof sig);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FuzzKey k;
    const auto input = fuzz::text(data, size);
    const auto lineEnd = input.find('\n');
    const auto signature = input.substr(0, lineEnd);
    const auto bytes = lineEnd == std::string_view::npos ? std::string_view() : input.substr(lineEnd + 1);

    // Nobody but the holder of the key signs: a signature taken from the input verifies only
    // when it is the key's own signature of the bytes.
    if (DiskRules::verified(bytes, signature, k.key))
        fuzz::check(trimmed(signature) == k.sign(bytes), "only the key's own signature verifies");

    // Signed by the key, bytes verify exactly when they decode, and then to the same pack.
    const auto decoded = DiskRulePack::decoded(bytes);
    const auto verified = DiskRules::verified(bytes, k.sign(bytes) + "\n", k.key);
    fuzz::check(verified == decoded, "signed bytes verify to what they decode to");
    for (const std::string_view key : {signature, bytes})
        fuzz::check(!DiskRules::verified(bytes, k.sign(bytes), key) || key == k.key, "another key never verifies");

    // The whole input as "local.json": a pack that reads writes back the same, and matches paths.
    const auto local = DiskRulePack::decoded(input);
    if (!local) return 0;
    auto text = encode(*local);
    fuzz::check(text.has_value(), "a decoded pack encodes");
    auto again = DiskRulePack::decoded(*text);
    fuzz::check(again && *again == *local, "an encoded pack decodes to the same");
    const DiskRules rules(local->rules, DiskRules::shipped());
    for (const std::string& path : {"/h/Library/Caches/x/y", "/h/.cache/a/b/c", "/tmp/X/a.code_sign_clone/b", "/h"}) {
        auto m = rules.match(path, "/h", std::string("/var/folders/t"));
        if (m) fuzz::check(path.starts_with(m->folder) && !m->folder.empty(), "the named folder holds the path");
    }
    return 0;
}
