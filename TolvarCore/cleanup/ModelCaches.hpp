#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvar::ModelCaches {

// Extensions of AI model weight files and bundles, lower-case.
inline constexpr std::array<std::string_view, 10> weightExtensions{"safetensors", "gguf",  "ggml",    "ckpt",      "pt",
                                                                   "pth",         "onnx",  "mlmodel", "mlpackage", "npz"};

// Whether an item's name ends in a weight extension (compared in lower case).
bool isWeightName(std::string_view name);

// Whether the folder may hold model weights: true at the first file or folder below it with a
// weight extension, and also when the walk reaches `limit` entries before it ends, since a folder
// that large is not cleared on a guess. False when nothing is there. Links are not followed.
bool holdsWeights(const std::string& folder, std::size_t limit);

}  // namespace tolvar::ModelCaches
