// Disk rules: the records and the built-in pack, signed packs (a key made here), the rules in
// force from a rules folder, accepting a pack, and matching paths.
#include <gtest/gtest.h>
#include <sodium.h>

#include "TempHome.hpp"
#include "drill/DiskRules.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"

namespace tolvar {
namespace {

using test::TempDir;
using Level = GrowthVerdict::Level;

std::string base64(std::string_view bytes) {
    // The length sodium gives counts the terminating zero: 45 for a 32-byte key, 89 for a 64-byte
    // signature.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

// A signing key made for the test; `key` is its public half as the rules expect it.
struct TestKey {
    unsigned char pub[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    std::string key;
    // sodium_init returns 0 the first time and 1 when the library is already set up, so any result
    // from 0 up is good; -1 means failure. Each TestKey is a new random pair, so two of them do
    // not verify each other's signatures.
    TestKey() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pub, secret);
        // The length is passed along with the pointer, since a key may contain zero bytes and
        // would be cut at the first one if read as a C string.
        key = base64({reinterpret_cast<const char*>(pub), sizeof pub});
    }
    // Makes a detached signature, 64 raw bytes that become 88 characters of base64, with no line
    // end. Tests add the line end themselves where a signature file would have one.
    std::string sign(std::string_view bytes) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), secret);
        return base64({reinterpret_cast<const char*>(sig), sizeof sig});
    }
};

// Builds a pack with one rule whose bytes depend on nothing but the arguments, so a signature over
// one call fits an equal call. The id and path go in unescaped and must not contain quotes or
// backslashes.
std::string packText(int version, const std::string& id = "tmp-thing", const std::string& path = "~/Downloaded/*") {
    return R"({"version": )" + std::to_string(version) + R"(, "rules": [{"id": ")" + id + R"(", "path": ")" + path +
           R"(", "level": "disposable", "why": "a downloaded rule"}]})";
}

// ---- records and the built-in pack -----------------------------------------------------------

TEST(DiskRules, ShippedPackHoldsItsEighteenRulesInOrder) {
    // Bound by reference on purpose: the address is compared further down, and a copy would make
    // that check fail.
    const auto& pack = DiskRules::shipped();
    EXPECT_EQ(pack.version, 1);
    std::vector<std::string> ids;
    for (const auto& r : pack.rules) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "xcode-device-support", "browser-code-sign-clones", "cursor-snapshots", "claude-vm-bundles",
                       "android-system-images", "xcode-derived-data", "simulator-caches", "unity-cache",
                       "adobe-media-cache", "adobe-media-cache-db", "steam-shader-cache", "spotify-cache",
                       "docker-desktop", "orbstack", "messages", "mail", "photos", "iphone-backups"}));
    const auto& first = pack.rules[0];
    EXPECT_EQ(first.path, "~/Library/Developer/Xcode/*OS DeviceSupport");
    EXPECT_EQ(first.app, "Xcode");
    EXPECT_EQ(first.level, Level::suggest);
    EXPECT_EQ(first.keep, DiskRule::Keep::newestVersion);
    // This asks whether the optional flag is present, not whether it is false: an optional holding
    // false would fail here. Present flags are compared with true, as for the next rule.
    EXPECT_FALSE(first.whenAppQuit);
    EXPECT_EQ(first.cost, "Xcode copies them again (5–10 minutes) if a device on that version is connected.");
    EXPECT_FALSE(first.advice);
    const auto& clones = pack.rules[1];
    EXPECT_FALSE(clones.app);
    EXPECT_EQ(clones.keep, DiskRule::Keep::newestCopy);
    EXPECT_EQ(clones.whenAppQuit, true);
    EXPECT_EQ(clones.keptWhy, "the copy the browser uses now");
    EXPECT_EQ(pack.rules[2].checkpoints, true);
    // Counts across the whole pack, with an absent flag as false, so the flag checked just above
    // on the third rule is the sole one set.
    int withCheckpoints = 0;
    for (const auto& r : pack.rules) withCheckpoints += r.checkpoints.value_or(false) ? 1 : 0;
    EXPECT_EQ(withCheckpoints, 1);
    // Index 12 is docker-desktop. It carries advice in place of a cost, so both the text and the
    // absence are checked.
    EXPECT_EQ(pack.rules[12].level, Level::yours);
    EXPECT_EQ(pack.rules[12].advice,
              "Run `docker system prune` for unused images and build cache, or Docker Desktop → "
              "Settings → Resources to shrink the disk.");
    EXPECT_FALSE(pack.rules[12].cost);
    EXPECT_FALSE(pack.rules[12].whenAppQuit);
    // The same object, decoded once per process.
    EXPECT_EQ(&DiskRules::shipped(), &pack);
    // The built-in key is 32 bytes of standard base64.
    EXPECT_EQ(DiskRules::updateKey.size(), 44u);
}

TEST(DiskRules, RuleWritesItsFieldNamesAndLeavesAbsentOnesOut) {
    DiskRule rule("r", "~/x", std::nullopt, Level::keep, DiskRule::Keep::newestCopy, std::nullopt, "why it is");
    EXPECT_FALSE(rule.checkpoints);
    json j = rule;
    // The comparison is between JSON values, so the order of the keys does not matter, but a key
    // written as null for an absent field would make it fail.
    EXPECT_EQ(j, json::parse(R"({"id":"r","path":"~/x","level":"keep","keep":"newest-copy","why":"why it is"})"));
    rule.checkpoints = true;
    rule.advice = "Do this.";
    json k = rule;
    EXPECT_EQ(k["checkpoints"], true);
    EXPECT_EQ(k["advice"], "Do this.");
    // Reading back needs the optional fields restored as they were, present or absent, because
    // equality covers them too.
    EXPECT_EQ(decodeJSON<DiskRule>(k), rule);
    // Every rule of the built-in pack reads back as written.
    json pack = DiskRules::shipped();
    EXPECT_EQ(decodeJSON<DiskRulePack>(pack), DiskRules::shipped());
}

TEST(DiskRules, PackDecodesAsAWholeOrNotAtAll) {
    // The smallest rule that decodes: id, path, level and why. The cases below take one of these
    // away or spoil one value, so each refusal has a single cause.
    const std::string rule = R"({"id":"a","path":"~/a","level":"suggest","why":"w"})";
    EXPECT_TRUE(DiskRulePack::decoded(R"({"version":3,"rules":[)" + rule + "]}"));
    // Unknown keys are ignored, in the pack and in a rule.
    auto extra = DiskRulePack::decoded(
        R"({"version":3,"extra":1,"rules":[{"id":"a","path":"~/a","level":"suggest","why":"w","colour":"red"}]})");
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->rules.size(), 1u);
    struct Case {
        const char* what;
        std::string text;
    };
    // An optional field with a bad value is refused just like a missing required one, and a bad
    // rule beside a good one takes the whole pack with it. A pack is therefore not used with some
    // of its rules silently gone.
    for (const auto& c : std::vector<Case>{
             {"no version", R"({"rules":[)" + rule + "]}"},
             {"no rules", R"({"version":3})"},
             {"fractional version", R"({"version":2.5,"rules":[]})"},
             {"version as text", R"({"version":"2","rules":[]})"},
             {"rule without why", R"({"version":3,"rules":[{"id":"a","path":"~/a","level":"suggest"}]})"},
             {"rule without id", R"({"version":3,"rules":[{"path":"~/a","level":"suggest","why":"w"}]})"},
             {"rule without path", R"({"version":3,"rules":[{"id":"a","level":"suggest","why":"w"}]})"},
             {"rule without level", R"({"version":3,"rules":[{"id":"a","path":"~/a","why":"w"}]})"},
             {"unknown level", R"({"version":3,"rules":[{"id":"a","path":"~/a","level":"maybe","why":"w"}]})"},
             {"unknown keep",
              R"({"version":3,"rules":[{"id":"a","path":"~/a","level":"keep","keep":"oldest","why":"w"}]})"},
             {"flag as text",
              R"({"version":3,"rules":[{"id":"a","path":"~/a","level":"keep","whenAppQuit":"yes","why":"w"}]})"},
             {"one good rule and one bad", R"({"version":3,"rules":[)" + rule + R"(,{"id":"b"}]})"},
             {"not an object", R"([1,2])"},
             {"not JSON", "version 3"},
         })
        EXPECT_FALSE(DiskRulePack::decoded(c.text)) << c.what;
}

// ---- verifying ---------------------------------------------------------------------------------

TEST(DiskRules, VerifiedNeedsTheSignatureOverTheExactBytes) {
    TestKey k;
    const std::string bytes = packText(2);
    const std::string sig = k.sign(bytes);
    // Verifying and decoding are one call: the result is the decoded pack, or nothing if either
    // part fails.
    auto pack = DiskRules::verified(bytes, sig, k.key);
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->version, 2);
    EXPECT_EQ(pack->rules[0].id, "tmp-thing");

    // Blanks and line ends around the signature are allowed.
    EXPECT_TRUE(DiskRules::verified(bytes, sig + "\n", k.key));
    EXPECT_TRUE(DiskRules::verified(bytes, " \t" + sig + "\r\n", k.key));

    // Flips the lowest bit of the first, middle and last byte in turn. The middle one falls inside
    // the path and turns "Downloaded" into "Downlnaded", which still decodes as a pack, so there
    // the signature alone can refuse it.
    for (size_t at : {size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
        std::string changed = bytes;
        changed[at] ^= 0x01;
        EXPECT_FALSE(DiskRules::verified(changed, sig, k.key)) << at;
    }
    // A trailing blank leaves the JSON meaning the same, yet it is refused, because the signature
    // covers bytes and not content. The leniency about blanks applies to the signature text alone.
    EXPECT_FALSE(DiskRules::verified(bytes + " ", sig, k.key));
    EXPECT_FALSE(DiskRules::verified(bytes, sig, TestKey().key)) << "another key";
    EXPECT_FALSE(DiskRules::verified(bytes, sig, DiskRules::updateKey)) << "the built-in key did not sign it";

    // Signed bytes that are not a pack give nothing.
    const std::string notAPack = R"({"version": 2})";
    // The signature is right here, so the refusal comes from the decoding: the text has a version
    // but no rules.
    EXPECT_FALSE(DiskRules::verified(notAPack, k.sign(notAPack), k.key));
}

TEST(DiskRules, SignatureAndKeyMustBeStrictStandardBase64) {
    TestKey k;
    const std::string bytes = packText(2);
    const std::string sig = k.sign(bytes);  // 88 characters ending "=="
    ASSERT_EQ(sig.size(), 88u);
    ASSERT_EQ(sig.substr(86), "==");
    std::string urlSafe = sig;
    // Swaps the two characters in which the URL-safe alphabet differs from the standard one; the
    // rest of the text stays the same.
    for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
    // A non-canonical last character: the same leading bits with a leftover bit set.
    std::string leftover = sig;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // 64 bytes fill 21 groups and leave one byte for characters 84 and 85. Character 85 holds two
    // bits of data and four that must be zero, so it is A, Q, g or w. Setting the lowest bit turns
    // Q (16) into R (17), which a lenient decoder would read as the same signature.
    leftover[85] = alphabet[alphabet.find(sig[85]) | 1];
    struct Case {
        const char* what;
        std::string signature;
    };
    // The cuts at 44 fall between two groups of four, so what is wrong there is the added
    // character and not the grouping. The last entry is proper base64 that decodes to 63 bytes,
    // one short of a signature.
    std::vector<Case> bad{
        {"broken over two lines", sig.substr(0, 44) + "\n" + sig.substr(44)},
        {"a blank inside", sig.substr(0, 44) + " " + sig.substr(44)},
        {"padding missing", sig.substr(0, 86)},
        {"padding doubled", sig + "=="},
        {"a stray character", sig.substr(0, 40) + "*" + sig.substr(41)},
        {"a leftover bit", leftover},
        {"empty", ""},
        {"blanks only", " \n"},
        {"the signature of another text", k.sign(bytes + "x")},
        {"too short", base64(std::string(63, 'a'))},
    };
    // The key is random, so a signature may hold neither "+" nor "/". The text would then be
    // unchanged and still valid, and listing it as bad would make the test fail now and then.
    if (urlSafe != sig) bad.push_back({"the URL-safe alphabet", urlSafe});
    for (const auto& c : bad) EXPECT_FALSE(DiskRules::verified(bytes, c.signature, k.key)) << c.what;

    // The key allows no blanks at all, and must be 32 bytes.
    for (const std::string& key : {k.key + "\n", " " + k.key, k.key.substr(0, 43), base64(std::string(31, 'a')),
                                   base64(std::string(33, 'a')), std::string()})
        EXPECT_FALSE(DiskRules::verified(bytes, sig, key)) << key;
}

// ---- the rules in force --------------------------------------------------------------------

struct RulesFolder : ::testing::Test {
    TempDir dir;
    TestKey k;
    // Built from dir, so dir has to be declared above it: members are initialised in the order of
    // their declaration.
    std::string folder = dir / "rules";
    void put(const std::string& name, const std::string& content) const { dir.write("rules/" + name, content); }
    // Writes both files without checking that they belong together, so a test can also store a
    // pair that does not match.
    void putPack(const std::string& bytes, const std::string& signature) const {
        put("disk.json", bytes);
        put("disk.json.sig", signature);
    }
};

TEST_F(RulesFolder, NoFolderGivesTheBuiltInPackAlone) {
    auto rules = DiskRules::current(dir / "missing", k.key);
    EXPECT_TRUE(rules.local.empty());
    EXPECT_EQ(rules.pack, DiskRules::shipped());
    EXPECT_EQ(rules.packSource, "built in");
    EXPECT_EQ(rules, DiskRules());
    EXPECT_EQ(rules, DiskRules(DiskRules::shipped()));
    // The source is part of equality, so the same pack marked "updated" differs from the built-in
    // one. A single local rule makes a difference too.
    EXPECT_NE(rules, DiskRules(DiskRules::shipped(), "updated"));
    EXPECT_NE(rules, DiskRules({DiskRule()}, DiskRules::shipped()));
}

TEST_F(RulesFolder, SignedPackAboveTheBuiltInVersionIsInForce) {
    const std::string bytes = packText(2);
    // The signature is stored with a line end, as text files usually have, and must still verify
    // when read back from the folder.
    putPack(bytes, k.sign(bytes) + "\n");
    auto rules = DiskRules::current(folder, k.key);
    EXPECT_EQ(rules.packSource, "updated");
    EXPECT_EQ(rules.pack.version, 2);
    ASSERT_EQ(rules.pack.rules.size(), 1u);
    EXPECT_EQ(rules.pack.rules[0].id, "tmp-thing");
}

TEST_F(RulesFolder, EveryFaultOfTheDownloadedPackFallsBackToTheBuiltInOne) {
    const std::string bytes = packText(2);
    const std::string sig = k.sign(bytes);
    std::string changed = bytes;
    // The search is case-sensitive, so it skips "Downloaded" in the path and hits the word in the
    // reason. The pack still decodes after the change, which leaves the signature as the cause of
    // the refusal.
    changed[changed.find("downloaded")] = 'D';
    // Both packs are signed correctly, so the version alone rules them out: the built-in pack is
    // version 1, and a downloaded one has to be above it, not equal.
    const std::string one = packText(1);
    const std::string zero = packText(0);
    struct Case {
        const char* what;
        std::optional<std::string> pack, signature;
        std::string key;
    };
    for (const auto& c : std::vector<Case>{
             {"one byte changed after signing", changed, sig, k.key},
             {"version 1, the built-in one's", one, k.sign(one), k.key},
             {"version below the built-in one's", zero, k.sign(zero), k.key},
             {"signature broken over lines", bytes, sig.substr(0, 30) + "\n" + sig.substr(30), k.key},
             {"signature without padding", bytes, sig.substr(0, 86), k.key},
             {"no signature file", bytes, std::nullopt, k.key},
             {"no pack file", std::nullopt, sig, k.key},
             {"another key", bytes, sig, TestKey().key},
             {"a key that is not base64", bytes, sig, "not a key"},
         }) {
        // Each case has a folder of its own, as a file left from the case before could stand in
        // for one that is meant to be absent.
        TempDir d;
        if (c.pack) d.write("rules/disk.json", *c.pack);
        if (c.signature) d.write("rules/disk.json.sig", *c.signature);
        auto rules = DiskRules::current(d / "rules", c.key);
        EXPECT_EQ(rules.packSource, "built in") << c.what;
        EXPECT_EQ(rules.pack, DiskRules::shipped()) << c.what;
    }
}

TEST_F(RulesFolder, LocalRulesAreNeverVerifiedAndComeFirst) {
    // No signature is stored and the version is 0, below the built-in one, and still the rule
    // counts: neither check applies to the local file.
    put("local.json",
        R"({"version": 0, "rules": [{"id": "mine", "path": "~/Library/*", "level": "keep", "why": "mine"}]})");
    auto rules = DiskRules::current(folder, k.key);
    ASSERT_EQ(rules.local.size(), 1u);
    EXPECT_EQ(rules.local[0].id, "mine");
    EXPECT_EQ(rules.packSource, "built in");
    // Beside an updated pack, too.
    const std::string bytes = packText(5, "pack-rule", "~/Library/*/*");
    putPack(bytes, k.sign(bytes));
    rules = DiskRules::current(folder, k.key);
    EXPECT_EQ(rules.packSource, "updated");
    ASSERT_EQ(rules.local.size(), 1u);
    // A matching local rule wins over the pack's more specific one.
    auto m = rules.match("/h/Library/Developer/x", "/h", std::nullopt);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->rule.id, "mine");
    EXPECT_EQ(m->folder, "/h/Library/Developer");
}

TEST_F(RulesFolder, ALocalFileThatDoesNotDecodeGivesNoLocalRules) {
    // One text for each way to fail: no version, a rule without a reason, an unknown level, no
    // JSON at all. The fault stays inside the local file, and the pack is in force as before.
    for (const std::string& text : {
             std::string(R"({"rules": [{"id": "mine", "path": "~/a", "level": "keep", "why": "w"}]})"),
             std::string(R"({"version": 1, "rules": [{"id": "mine", "path": "~/a", "level": "keep"}]})"),
             std::string(R"({"version": 1, "rules": [{"id": "mine", "path": "~/a", "level": "gone", "why": "w"}]})"),
             std::string("not json"),
         }) {
        put("local.json", text);
        auto rules = DiskRules::current(folder, k.key);
        EXPECT_TRUE(rules.local.empty()) << text;
        EXPECT_EQ(rules.pack, DiskRules::shipped());
    }
}

TEST_F(RulesFolder, AcceptStoresANewerPackSignatureFirst) {
    const std::string two = packText(2);
    // The line end belongs to the stored text: accept writes the signature as it came, and the
    // file is compared with it to the byte.
    const std::string sig = k.sign(two) + "\n";
    EXPECT_EQ(DiskRules::accept(two, sig, folder, k.key), 2);
    EXPECT_EQ(readFile(folder + "/disk.json"), two);
    EXPECT_EQ(readFile(folder + "/disk.json.sig"), sig);
    EXPECT_EQ(DiskRules::current(folder, k.key).packSource, "updated");

    // The same version again is refused and changes nothing; so is one that does not verify.
    const std::string sameVersion = packText(2, "other");
    EXPECT_FALSE(DiskRules::accept(sameVersion, k.sign(sameVersion), folder, k.key));
    const std::string three = packText(3);
    // Version 3 is new enough, so these two are refused for the signature: first one made over
    // another text, then a right one checked against another key.
    EXPECT_FALSE(DiskRules::accept(three, k.sign(two), folder, k.key));
    EXPECT_FALSE(DiskRules::accept(three, k.sign(three), folder, TestKey().key));
    EXPECT_EQ(readFile(folder + "/disk.json"), two);
    EXPECT_EQ(readFile(folder + "/disk.json.sig"), sig);

    // With its own signature the same pack goes through, which shows that the refusals before it
    // left nothing behind that blocks a later update.
    EXPECT_EQ(DiskRules::accept(three, k.sign(three), folder, k.key), 3);
    EXPECT_EQ(DiskRules::current(folder, k.key).pack.version, 3);
}

TEST_F(RulesFolder, AcceptRefusesWhatTheBuiltInPackAlreadyCovers) {
    // Version 1 equals the built-in pack's, so even into an empty folder it is refused, and
    // neither file may appear.
    const std::string one = packText(1);
    EXPECT_FALSE(DiskRules::accept(one, k.sign(one), folder, k.key));
    EXPECT_FALSE(fileExists(folder + "/disk.json"));
    EXPECT_FALSE(fileExists(folder + "/disk.json.sig"));
}

TEST(DiskRules, RulesFolderAndItsFilesLieInTheHelpersHome) {
    // The paths are worked out when asked for, so they follow the temporary home set up here and
    // the test stays away from the real one.
    test::TempHome home;
    EXPECT_EQ(DiskRules::folder(), home / "rules");
    EXPECT_EQ(DiskRules::localFile(), home / "rules/local.json");
    EXPECT_EQ(DiskRules::updatedFile(), home / "rules/disk.json");
    EXPECT_EQ(DiskRules::updatedSignature(), home / "rules/disk.json.sig");
}

TEST(DiskRules, UpdateURLReplacesTheFeedsLastComponent) {
    EXPECT_EQ(DiskRules::updateURL("https://example.com/tolvar/appcast.xml"),
              "https://example.com/tolvar/disk-rules.json");
    // The query is carried over to the new address, so a feed with a track asks for the rules of
    // the same track.
    EXPECT_EQ(DiskRules::updateURL("https://example.com/appcast.xml?track=beta"),
              "https://example.com/disk-rules.json?track=beta");
    EXPECT_EQ(DiskRules::updateURL("https://example.com"), "https://example.com/disk-rules.json");
    // A slash at the end does not count as a component: "b" is the last one and is replaced, and
    // "/a/" and the port stay.
    EXPECT_EQ(DiskRules::updateURL("https://example.com:8443/a/b/"), "https://example.com:8443/a/disk-rules.json");
    EXPECT_FALSE(DiskRules::updateURL("not a url"));
}

// ---- matching -----------------------------------------------------------------------------------

DiskRule ruleFor(const std::string& id, const std::string& path) {
    return DiskRule(id, path, std::nullopt, Level::suggest, std::nullopt, std::nullopt, "w");
}

TEST(DiskRules, MatchTheShippedRules) {
    // Default rules are the built-in pack with no local ones, so the table below depends on
    // nothing stored on the machine.
    const DiskRules rules;
    const std::string home = "/Users/ana";
    struct Case {
        std::string path;
        // The temporary area handed to match, which stands for "$TMP/" at the start of a pattern.
        // The same path is tried with and without it.
        std::optional<std::string> temp;
        std::optional<std::string> id;  // none: no rule covers it
        std::string folder;
    };
    const std::string tmp = "/private/var/folders/xy/abc123";
    // A match gives the folder the pattern covers, not the path asked about: a path inside "iOS
    // DeviceSupport" gives that folder. "*" may stand for nothing, as in "OS DeviceSupport", and
    // case counts, so "ios" is no match. A folder above the pattern, such as Xcode itself, is not
    // covered. Paths under /tmp match without a temporary area given, and ones under /var/tmp
    // match beside another one.
    for (const auto& c : std::vector<Case>{
             {home + "/Library/Developer/Xcode/iOS DeviceSupport/17.2 (21C62)/Symbols", std::nullopt,
              "xcode-device-support", home + "/Library/Developer/Xcode/iOS DeviceSupport"},
             {home + "/Library/Developer/Xcode/watchOS DeviceSupport", std::nullopt, "xcode-device-support",
              home + "/Library/Developer/Xcode/watchOS DeviceSupport"},
             {home + "/Library/Developer/Xcode/OS DeviceSupport/x", std::nullopt, "xcode-device-support",
              home + "/Library/Developer/Xcode/OS DeviceSupport"},
             {home + "/Library/Developer/Xcode/ios DeviceSupport/x", std::nullopt, std::nullopt, ""},
             {tmp + "/X/com.example.Browser.code_sign_clone/Contents", tmp, "browser-code-sign-clones",
              tmp + "/X/com.example.Browser.code_sign_clone"},
             {tmp + "/X/com.example.Browser.code_sign_clone/Contents", std::nullopt, std::nullopt, ""},
             {home + "/Library/Developer/Xcode", std::nullopt, std::nullopt, ""},
             {home + "/Library/Developer/Xcode/DerivedData", std::nullopt, "xcode-derived-data",
              home + "/Library/Developer/Xcode/DerivedData"},
             {home + "/Pictures/Photos Library.photoslibrary/database/Photos.sqlite", std::nullopt, "photos",
              home + "/Pictures/Photos Library.photoslibrary"},
             {home + "/Library/Application Support/Adobe/Common/Media Cache Files/a.cfa", std::nullopt,
              "adobe-media-cache", home + "/Library/Application Support/Adobe/Common/Media Cache Files"},
             {home + "/Library/Application Support/Adobe/Common/Media Cache/db", std::nullopt, "adobe-media-cache-db",
              home + "/Library/Application Support/Adobe/Common/Media Cache"},
             {home + "/.orbstack/data", std::nullopt, "orbstack", home + "/.orbstack"},
             {"/Users/bob/.orbstack/data", std::nullopt, std::nullopt, ""},
             {home + "/Documents/x", std::nullopt, std::nullopt, ""},
             // The Linux places of the macOS ones.
             {home + "/.local/share/Steam/steamapps/shadercache/570", std::nullopt, "steam-shader-cache",
              home + "/.local/share/Steam/steamapps/shadercache"},
             {home + "/.config/Cursor/snapshots/abc", std::nullopt, "cursor-snapshots",
              home + "/.config/Cursor/snapshots"},
             {home + "/Android/Sdk/system-images/android-34", std::nullopt, "android-system-images",
              home + "/Android/Sdk/system-images"},
             {"/tmp/X/org.example.Browser.code_sign_clone/Contents", std::nullopt, "browser-code-sign-clones",
              "/tmp/X/org.example.Browser.code_sign_clone"},
             {"/var/tmp/X/org.example.Browser.code_sign_clone", "/tmp", "browser-code-sign-clones",
              "/var/tmp/X/org.example.Browser.code_sign_clone"},
             {home + "/.config/Steam/steamapps/other", std::nullopt, std::nullopt, ""},
         }) {
        auto m = rules.match(c.path, home, c.temp);
        // Cases without an id end here, so their empty folder is not compared.
        if (!c.id) {
            EXPECT_FALSE(m) << c.path << " matched " << m->rule.id;
            continue;
        }
        ASSERT_TRUE(m) << c.path;
        EXPECT_EQ(m->rule.id, *c.id) << c.path;
        EXPECT_EQ(m->folder, c.folder) << c.path;
        // A home folder with a trailing "/" gives the same.
        EXPECT_EQ(rules.match(c.path, home + "/", c.temp), m) << c.path;
    }
}

TEST(DiskRules, MostSpecificPatternWinsWithinAListEarliestAmongEquals) {
    // All four patterns match the piece "bc". "general" has 4 characters besides the "*" and loses
    // to the others with 5; among those the order in the list decides, which also puts "specific"
    // before "tied" with its identical pattern.
    const DiskRules rules({}, DiskRulePack(2, {ruleFor("general", "~/a/*"), ruleFor("specific", "~/a/b*"),
                                               ruleFor("same", "~/a/*c"), ruleFor("tied", "~/a/b*")}));
    auto m = rules.match("/h/a/bc/d", "/h", std::nullopt);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->rule.id, "specific");  // "~/a/b" and "~/a/c" both count 5, "specific" comes first
    EXPECT_EQ(m->folder, "/h/a/bc");
    // Characters as the user sees them, not bytes: "é" counts one, so "~/a/é" (5) loses to "~/a/xy" (6).
    const DiskRules wide({}, DiskRulePack(2, {ruleFor("accent", "~/a/\xC3\xA9*"), ruleFor("plain", "~/a/*xy")}));
    auto w = wide.match("/h/a/\xC3\xA9xy", "/h", std::nullopt);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->rule.id, "plain");
}

TEST(DiskRules, LocalRuleWinsHoweverGeneral) {
    // The local pattern has 10 characters besides its "*", far fewer than the pack's pattern for
    // DerivedData, so by length alone it would lose.
    const DiskRules rules({ruleFor("mine", "~/Library/*")}, DiskRules::shipped());
    auto m = rules.match("/Users/ana/Library/Developer/Xcode/DerivedData/App-abc", "/Users/ana", std::nullopt);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->rule.id, "mine");
    // The folder comes from the winning rule too, so it is the shallower one that the local
    // pattern covers and not DerivedData.
    EXPECT_EQ(m->folder, "/Users/ana/Library/Developer");
    // A local rule that does not match leaves the pack to answer.
    auto p = rules.match("/Users/ana/.orbstack/x", "/Users/ana", std::nullopt);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->rule.id, "orbstack");
}

TEST(DiskRules, PatternPieces) {
    struct Case {
        std::string pattern, path;
        std::optional<std::string> folder;
    };
    for (const auto& c : std::vector<Case>{
             {"~Library/x", "/h/Library/x", std::nullopt},  // "~" without "/" is not the home
             {"~", "/h", std::nullopt},                     // neither is "~" alone
             {"/opt/*/cache", "/opt/app/cache/x", "/opt/app/cache"},
             {"/opt/?pp", "/opt/app", "/opt/app"},
             {"/opt/[ab]pp", "/opt/cpp", std::nullopt},
             {"/opt/\\*", "/opt/*", "/opt/*"},
             {"/opt/\\*", "/opt/x", std::nullopt},
             {"~/*", "/h/.hidden/x", "/h/.hidden"},  // "*" also matches a leading "."
             {"~/a*b", "/h/a/b", std::nullopt},      // "*" stays within one piece
             {"//opt//x//", "/opt/x/y", "/opt/x"},   // empty pieces are dropped
             {"", "/opt", std::nullopt},
             {"/", "/opt", std::nullopt},
             {"$TMP", "/tmp", std::nullopt},  // only "$TMP/" is the temporary area
             {"~/Library/Caches/*", "/h/.cache/pip/http", "/h/.cache/pip"},
             {"~/Library/Caches", "/h/.cache", "/h/.cache"},
             {"~/Library/CachesX/*", "/h/.cache/pip", std::nullopt},
             {"~/Library/Logs/*", "/h/.local/state/app", "/h/.local/state/app"},
             {"~/.Trash", "/h/.local/share/Trash/files/x", "/h/.local/share/Trash"},
         }) {
        // Asks a single rule directly, with home "/h" and no temporary area, so no ranking between
        // rules can hide a wrong match.
        auto folder = ruleFor("r", c.pattern).folder(c.path, "/h", std::nullopt);
        EXPECT_EQ(folder, c.folder) << c.pattern << " for " << c.path;
    }
}

}  // namespace
}  // namespace tolvar
