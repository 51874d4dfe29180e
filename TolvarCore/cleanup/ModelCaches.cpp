/*
 * Tells whether a folder may hold model weights, and finds models in two local stores whose files
 * are partly gone. For Hugging Face it counts snapshot links that lead nowhere; for Ollama it
 * reads each manifest and looks for the blobs it names. Both searches return BrokenModel records
 * sorted by name, which broken joins and brokenLine turns into text. Nothing in the stores is
 * changed.
 */
#include "cleanup/ModelCaches.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "cleanup/TreeEntries.hpp"
#include "foundation/Files.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Text.hpp"
#include "platform/Folders.hpp"

namespace tolvar::ModelCaches {

bool isWeightName(std::string_view name) {
    auto dot = name.rfind('.');
    // A dot at the very start marks a hidden file, not an extension.
    if (dot == std::string_view::npos || dot == 0) return false;
    auto extension = lowercased(name.substr(dot + 1));
    return std::find(weightExtensions.begin(), weightExtensions.end(), extension) != weightExtensions.end();
}

// Walks the tree with its own stack instead of recursion. The limit counts entries across all
// folders together, and going past it answers true: with a limit of 100, the 101st entry ends the
// search before its name is tested.
bool holdsWeights(const std::string& folder, std::size_t limit) {
    if (!folders::isPlainFolder(folder)) return false;
    std::size_t seen = 0;
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
        std::string current = std::move(pending.back());
        pending.pop_back();
        for (const auto& entry : folders::list(current)) {
            if (++seen > limit) return true;  // too many to look through: may hold weights
            if (isWeightName(entry.name)) return true;
            // Links to folders are not followed, so the walk cannot run in a circle or leave the
            // tree.
            if (entry.directory && !entry.link) pending.push_back(current + "/" + entry.name);
        }
    }
    return false;
}

namespace {

constexpr long snapshotEntryLimit = 20'000;
// Manifests are small; a larger file is no manifest.
constexpr std::size_t manifestLimit = 1 << 20;

void byName(std::vector<BrokenModel>& models) {
    std::stable_sort(models.begin(), models.end(),
                     [](const BrokenModel& a, const BrokenModel& b) { return a.name < b.name; });
}

// Uses lstat, so a link counts as present even when its target is gone. Any failure of the call
// counts as absent.
bool present(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Parts with an unexpected shape are passed over, so a half-valid manifest still gives the digests
// it has. The config's digest comes after those of the layers.
std::vector<std::string> digestsOf(const json& manifest) {
    std::vector<std::string> digests;
    if (auto layers = manifest.find("layers"); layers != manifest.end() && layers->is_array())
        for (const auto& layer : *layers)
            if (layer.is_object())
                if (auto d = layer.find("digest"); d != layer.end() && d->is_string())
                    digests.push_back(d->get<std::string>());
    if (auto config = manifest.find("config"); config != manifest.end() && config->is_object())
        if (auto d = config->find("digest"); d != config->end() && d->is_string())
            digests.push_back(d->get<std::string>());
    return digests;
}

}  // namespace

// No value means the text is not a JSON object; an empty list means an object that names no
// digest. brokenOllama reports neither.
std::optional<std::vector<std::string>> manifestDigests(std::string_view text) {
    auto manifest = parseJSON(text);
    if (!manifest || !manifest->is_object()) return std::nullopt;
    return digestsOf(*manifest);
}

std::vector<BrokenModel> brokenHuggingFace(const std::string& hub) {
    std::vector<BrokenModel> out;
    for (const auto& entry : folders::list(hub)) {
        if (!entry.name.starts_with("models--")) continue;
        std::string snapshots = hub + "/" + entry.name + "/snapshots";
        long seen = 0;
        std::int64_t missing = 0;
        eachEntryBelow(snapshots, [&](const TreeEntry& e) {
            // Beyond this limit the walk stops, and the links counted so far still decide the
            // result, so the number missing can be too low for a huge snapshot tree.
            if (++seen > snapshotEntryLimit) return TreeStep::stop;
            struct stat st {};
            // Unlike present, this follows the link with stat, which fails when the target is
            // gone. Ordinary files and folders are not counted.
            if (e.kind == DirectoryWalker::Kind::link && ::stat((snapshots + "/" + e.relative).c_str(), &st) != 0)
                ++missing;
            return TreeStep::next;
        });
        if (missing == 0) continue;
        // "models--org--name" names "org/name".
        std::string name;
        // Skips the eight characters of "models--". Each further "--" becomes a slash and single
        // hyphens stay: "models--org--my-model" gives "org/my-model", and a name without a second
        // "--" is kept as it is.
        std::string_view rest = std::string_view(entry.name).substr(8);
        for (size_t at = rest.find("--"); at != std::string_view::npos; at = rest.find("--")) {
            name.append(rest.substr(0, at)).push_back('/');
            rest.remove_prefix(at + 2);
        }
        name.append(rest);
        out.push_back(BrokenModel{"Hugging Face", name, missing});
    }
    byName(out);
    return out;
}

std::vector<BrokenModel> brokenOllama(const std::string& store) {
    std::vector<BrokenModel> out;
    std::string manifests = store + "/manifests";
    eachEntryBelow(manifests, [&](const TreeEntry& e) {
        if (e.kind != DirectoryWalker::Kind::file) return TreeStep::next;
        auto text = readFile(manifests + "/" + e.relative, manifestLimit);
        auto digests = text ? manifestDigests(*text) : std::nullopt;
        if (!digests) return TreeStep::next;
        std::int64_t missing = 0;
        // Taken by value because the text is altered: the digest "sha256:ab12" is stored as the
        // blob file "sha256-ab12".
        for (auto digest : *digests) {
            std::replace(digest.begin(), digest.end(), ':', '-');
            if (!present(store + "/blobs/" + digest)) ++missing;
        }
        if (missing == 0) return TreeStep::next;
        auto parts = piecesOf(e.relative, '/');
        std::erase(parts, std::string());
        // Reads the path from its end. "host/library/foo/7b" gives "foo:7b" and "host/team/foo/7b"
        // gives "team/foo:7b"; with fewer than four parts the space counts as "library" and is not
        // shown. The file's own name ensures at least one part.
        size_t n = parts.size();
        std::string tag = parts[n - 1];
        std::string model = n >= 2 ? parts[n - 2] : std::string();
        std::string space = n >= 4 ? parts[n - 3] : std::string("library");
        std::string name = (space == "library" ? model : space + "/" + model) + ":" + tag;
        out.push_back(BrokenModel{"Ollama", name, missing});
        return TreeStep::next;
    });
    byName(out);
    return out;
}

// Each list is sorted by itself, so all Hugging Face models come before the Ollama ones.
std::vector<BrokenModel> broken(const std::string& hub, const std::string& store) {
    auto out = brokenHuggingFace(hub);
    auto more = brokenOllama(store);
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

std::string brokenLine(const BrokenModel& model) {
    return model.name + " (" + std::to_string(model.missing) + " file" + (model.missing == 1 ? "" : "s") + " missing)";
}

}  // namespace tolvar::ModelCaches
