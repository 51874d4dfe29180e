/*
 * Finds the rule that describes a path, searching local rules first and then one pack, either the
 * built-in one or a newer signed one. current() assembles both lists from a folder, accept()
 * stores a newly received pack there, and match() does the search. current() and accept() both go
 * through verified(), so an updated pack is decoded only after its signature holds, and both
 * require a version above the one it would replace. Local rules carry no signature.
 */
#include "drill/DiskRules.hpp"

#include <sodium.h>

#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "foundation/URLComponents.hpp"

namespace tolvar {

namespace {

// The built-in pack, as one UTF-8 JSON text (its texts hold "–" and "→").
constexpr std::string_view shippedText = R"pack({"version": 1, "rules": [
  {"id": "xcode-device-support", "path": "~/Library/Developer/Xcode/*OS DeviceSupport", "app": "Xcode", "level": "suggest", "keep": "newest-version", "why": "symbols Xcode copied from an iPhone (or Watch) for an iOS version it no longer runs", "keptWhy": "symbols for the iOS version that device runs now: Xcode needs them to run and debug apps on it", "cost": "Xcode copies them again (5–10 minutes) if a device on that version is connected."},
  {"id": "browser-code-sign-clones", "path": "$TMP/X/*.code_sign_clone", "level": "suggest", "keep": "newest-copy", "whenAppQuit": true, "why": "copies a browser makes of itself to check its own signature; old ones are left behind", "keptWhy": "the copy the browser uses now", "cost": "The browser makes a fresh copy the next time it starts."},
  {"id": "cursor-snapshots", "path": "~/Library/Application Support/Cursor/snapshots", "app": "Cursor", "level": "suggest", "whenAppQuit": true, "checkpoints": true, "why": "Cursor's checkpoints of your files from its AI edits", "cost": "Older checkpoints can't be restored from Cursor any more; your files aren't touched."},
  {"id": "claude-vm-bundles", "path": "~/Library/Application Support/Claude/vm_bundles", "app": "Claude", "level": "suggest", "whenAppQuit": true, "why": "the virtual machine the Claude app runs code in", "cost": "The Claude app downloads it again (a few GB) the next time it needs it."},
  {"id": "android-system-images", "path": "~/Library/Android/sdk/system-images", "app": "Android Studio", "level": "suggest", "whenAppQuit": true, "why": "Android system images that emulators start from", "cost": "An emulator that uses it won't start until Android Studio downloads it again (SDK Manager)."},
  {"id": "xcode-derived-data", "path": "~/Library/Developer/Xcode/DerivedData", "app": "Xcode", "level": "disposable", "whenAppQuit": true, "why": "Xcode's build files and indexes", "cost": "The next build in Xcode is a full one (a few minutes)."},
  {"id": "simulator-caches", "path": "~/Library/Developer/CoreSimulator/Caches", "app": "Simulator", "level": "disposable", "whenAppQuit": true, "why": "the Simulator's caches", "cost": "Simulators start a little slower the first time."},
  {"id": "unity-cache", "path": "~/Library/Unity/cache", "app": "Unity", "level": "disposable", "whenAppQuit": true, "why": "Unity's package and asset cache", "cost": "Unity downloads or imports them again when a project opens."},
  {"id": "adobe-media-cache", "path": "~/Library/Application Support/Adobe/Common/Media Cache Files", "app": "Adobe Premiere Pro", "level": "disposable", "whenAppQuit": true, "why": "Premiere Pro and After Effects media cache (conformed audio, peak files)", "cost": "Projects take longer to open while the cache is rebuilt."},
  {"id": "adobe-media-cache-db", "path": "~/Library/Application Support/Adobe/Common/Media Cache", "app": "Adobe Premiere Pro", "level": "disposable", "whenAppQuit": true, "why": "Premiere Pro and After Effects media cache index", "cost": "Projects take longer to open while the cache is rebuilt."},
  {"id": "steam-shader-cache", "path": "~/Library/Application Support/Steam/steamapps/shadercache", "app": "Steam", "level": "disposable", "whenAppQuit": true, "why": "Steam's compiled shaders", "cost": "Games stutter a little the first time while shaders are compiled again."},
  {"id": "spotify-cache", "path": "~/Library/Application Support/Spotify/PersistentCache", "app": "Spotify", "level": "disposable", "whenAppQuit": true, "why": "songs Spotify keeps to play them again without downloading", "cost": "Spotify downloads songs again as you play them. Downloaded playlists stay."},
  {"id": "docker-desktop", "path": "~/Library/Containers/com.docker.docker", "app": "Docker", "level": "yours", "why": "Docker's disk image: your containers, images and volumes", "advice": "Run `docker system prune` for unused images and build cache, or Docker Desktop → Settings → Resources to shrink the disk."},
  {"id": "orbstack", "path": "~/.orbstack", "app": "OrbStack", "level": "yours", "why": "OrbStack's disk image: your containers, images and machines", "advice": "Run `docker system prune` for unused images and build cache; OrbStack gives the space back by itself."},
  {"id": "messages", "path": "~/Library/Messages", "app": "Messages", "level": "yours", "why": "your messages and their attachments", "advice": "Messages → Settings → General → Keep messages, or the system settings → General → Storage → Messages to review big attachments."},
  {"id": "mail", "path": "~/Library/Containers/com.apple.mail", "app": "Mail", "level": "yours", "why": "your mail and its attachments", "advice": "Mail → Settings → General → Remove unedited downloads."},
  {"id": "photos", "path": "~/Pictures/*.photoslibrary", "app": "Photos", "level": "yours", "why": "your photo library", "advice": "Photos → Settings → iCloud → Optimise Mac Storage keeps full-size originals in iCloud only."},
  {"id": "iphone-backups", "path": "~/Library/Application Support/MobileSync/Backup", "app": "Finder", "level": "yours", "why": "backups of your iPhone or iPad", "advice": "The file manager → your iPhone → Manage Backups to delete old ones."}
]})pack";

// The result of the first call is kept for the life of the process, so a failed initialisation is
// not tried again.
bool sodiumReady() {
    // sodium_init is idempotent and thread-safe.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Standard base64 with its padding and nothing else: no blanks, no line ends, no other
// characters, no bits left over. No result otherwise.
std::optional<std::string> strictBase64(std::string_view text) {
    // Padded base64 comes in groups of four characters. Empty text is refused too, though it would
    // decode to nothing.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    // Three bytes for every four characters is the upper bound, and padding makes the real length
    // smaller. An 88-character signature reserves 66 bytes and decodes to 64, which is why the
    // string is shortened at the end.
    std::string out(text.size() / 4 * 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    // The null argument is the set of characters to ignore, so none are skipped.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // Given an end pointer, libsodium may stop at a character it does not accept and still report
    // success. Only an end at the very last character means the whole text was decoded.
    if (end != text.data() + text.size()) return std::nullopt;
    out.resize(length);
    return out;
}

// Characters as the user sees them, the "*" wildcards left out.
size_t weight(const std::string& pattern) {
    std::string rest;
    for (char c : pattern)
        if (c != '*') rest += c;
    return characterCount(rest);
}

}  // namespace

std::string DiskRules::folder() { return Paths::rules(); }
std::string DiskRules::localFile() { return joinPath(folder(), localName); }
std::string DiskRules::updatedFile() { return joinPath(folder(), updatedName); }
std::string DiskRules::updatedSignature() { return joinPath(folder(), signatureName); }

// Any edit to the built-in text must leave it decodable, because the optional is dereferenced
// without a check. Its version is also the floor that an updated pack has to exceed in current().
const DiskRulePack& DiskRules::shipped() {
    // A fixed part of the program that always decodes; thread-safe static initialisation.
    static const DiskRulePack pack = *DiskRulePack::decoded(shippedText);
    return pack;
}

// `key` and `signature` are base64 text, while `bytes` is the pack exactly as stored. Every
// failure gives the same empty result, so callers cannot tell a bad signature from a pack that
// does not decode.
std::optional<DiskRulePack> DiskRules::verified(std::string_view bytes, std::string_view signature,
                                                std::string_view key) {
    auto keyBytes = strictBase64(key);
    if (!keyBytes) return std::nullopt;
    // Only the signature is trimmed, so a line end in its file does no harm. The key must be exact
    // base64 as given.
    auto signatureBytes = strictBase64(trimmed(signature));
    if (!signatureBytes) return std::nullopt;
    // The verify call takes no lengths for these two buffers and reads a fixed number of bytes
    // from each, so a shorter one would be read past its end.
    if (keyBytes->size() != crypto_sign_PUBLICKEYBYTES || signatureBytes->size() != crypto_sign_BYTES)
        return std::nullopt;
    if (!sodiumReady()) return std::nullopt;
    // The signature covers the raw bytes. Reformatting the JSON breaks it even when the rules stay
    // the same.
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signatureBytes->data()),
                                    reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                    reinterpret_cast<const unsigned char*>(keyBytes->data())) != 0)
        return std::nullopt;
    return DiskRulePack::decoded(bytes);
}

// Each early return leaves the pack as constructed and keeps any local rules already read, so
// trouble with the update files never costs the local ones.
DiskRules DiskRules::current(const std::string& folder, std::string_view key) {
    DiskRules rules;
    // A local file that is missing or does not decode adds no rules and does not stop the updated
    // pack from being tried.
    if (auto text = readFile(joinPath(folder, localName)))
        if (auto local = DiskRulePack::decoded(*text)) rules.local = std::move(local->rules);
    auto bytes = readFile(joinPath(folder, updatedName));
    if (!bytes) return rules;
    auto signature = readFile(joinPath(folder, signatureName));
    if (!signature) return rules;
    auto pack = verified(*bytes, *signature, key);
    // An equal version is not enough: while the built-in pack is version 1, a stored version 1 is
    // ignored and a version 2 is used. A stored pack also drops out of use once the program ships
    // one at least as new.
    if (!pack || pack->version <= shipped().version) return rules;
    rules.pack = std::move(*pack);
    rules.packSource = std::string(updated);
    return rules;
}

std::optional<std::int64_t> DiskRules::accept(std::string_view bytes, std::string_view signature,
                                              const std::string& folder, std::string_view key) {
    auto pack = verified(bytes, signature, key);
    if (!pack) return std::nullopt;
    // Compares with the pack in use, not just the built-in one. With version 3 in use, 2 and 3
    // give no result and 4 is stored, so a correctly signed older pack cannot replace a newer one.
    if (current(folder, key).pack.version >= pack->version) return std::nullopt;
    (void)makeFolders(folder);
    // Between the two writes the new signature lies beside the old pack and does not match it, so
    // current() uses the built-in pack until the second write is done. The version is returned
    // only when both succeed.
    if (!writeFileAtomically(joinPath(folder, signatureName), signature, 0600)) return std::nullopt;
    if (!writeFileAtomically(joinPath(folder, updatedName), bytes, 0600)) return std::nullopt;
    return pack->version;
}

// Replaces the last path component of the feed's URL and keeps the rest: a path and query of
// "/a/feed.xml?x=1" become "/a/disk-rules.json?x=1".
std::optional<std::string> DiskRules::updateURL(std::string_view feed) {
    auto url = URLComponents::parse(feed);
    // A host implies the "//" that the next search relies on. Without it the position would wrap
    // round and point into the wrong part of the text.
    if (!url || !url->scheme || !url->host) return std::nullopt;
    // The path runs from after the authority to any query or fragment.
    const size_t authority = feed.find("//") + 2;
    // Searching for all three characters handles a host followed directly by a query or fragment;
    // the path is then empty.
    size_t pathStart = feed.find_first_of("/?#", authority);
    if (pathStart == std::string_view::npos) pathStart = feed.size();
    size_t pathEnd = feed.find_first_of("?#", pathStart);
    if (pathEnd == std::string_view::npos) pathEnd = feed.size();
    std::string_view path = feed.substr(pathStart, pathEnd - pathStart);
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Trailing slashes are already gone, so "/a/b/" has the parent "/a/". An empty path has no
    // slash at all and gets "/" so that the file name does not run into the host.
    const size_t lastSlash = path.rfind('/');
    const std::string parent = lastSlash == std::string_view::npos ? "/" : std::string(path.substr(0, lastSlash + 1));
    return std::string(feed.substr(0, pathStart)) + parent + "disk-rules.json" + std::string(feed.substr(pathEnd));
}

std::optional<DiskRules::Match> DiskRules::match(const std::string& path, const std::string& home,
                                                 const std::optional<std::string>& temp) const {
    const auto pieces = piecesOf(path, '/');
    // The order of the lists is the priority: one match among the local rules ends the search,
    // even if a rule in the pack is more specific.
    for (const auto* list : {&local, &pack.rules}) {
        const DiskRule* best = nullptr;
        std::string bestFolder;
        size_t bestWeight = 0;
        for (const auto& rule : *list) {
            auto folder = rule.folder(pieces, home, temp);
            if (!folder) continue;
            const size_t w = weight(rule.path);
            if (best == nullptr || w > bestWeight) {
                best = &rule;
                bestFolder = std::move(*folder);
                bestWeight = w;
            }
        }
        // Decided after the whole list is read, since a later rule may be heavier. The folder
        // returned is the path's own leading part, with the wildcards filled in.
        if (best != nullptr) return Match{*best, std::move(bestFolder)};
    }
    return std::nullopt;
}

}  // namespace tolvar
