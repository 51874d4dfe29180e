#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cleanup/BrokenModel.hpp"

namespace tolvar::ModelCaches {

// Extensions of AI model weight files and bundles, lower-case.
inline constexpr std::array<std::string_view, 10> weightExtensions{
    "safetensors", "gguf", "ggml", "ckpt", "pt", "pth", "onnx", "mlmodel", "mlpackage", "npz"};

// Whether an item's name ends in a weight extension (compared in lower case).
bool isWeightName(std::string_view name);

// Whether the folder may hold model weights: true at the first file or folder below it with a
// weight extension, and also when the walk reaches `limit` entries before it ends, since a folder
// that large is not cleared on a guess. False when nothing is there. Links are not followed.
bool holdsWeights(const std::string& folder, std::size_t limit);

// The default stores, "~" standing for the user's home folder.
inline constexpr std::string_view huggingFace = "~/.cache/huggingface/hub";
inline constexpr std::string_view ollama = "~/.ollama/models";

// The models of a Hugging Face hub folder whose snapshots hold links to missing files, by name.
std::vector<BrokenModel> brokenHuggingFace(const std::string& hub);
// The models of an Ollama store (holding "manifests" and "blobs") whose manifests name missing
// blobs, by name.
std::vector<BrokenModel> brokenOllama(const std::string& store);
// The blob digests an Ollama manifest names: each layer's, then the config's; none when the text
// is not a JSON object.
std::optional<std::vector<std::string>> manifestDigests(std::string_view text);
// Those of the hub followed by those of the Ollama store.
std::vector<BrokenModel> broken(const std::string& hub, const std::string& store);
// The line a listing shows: "org/model (1 file missing)", "llama3:latest (3 files missing)".
std::string brokenLine(const BrokenModel& model);

}  // namespace tolvar::ModelCaches
