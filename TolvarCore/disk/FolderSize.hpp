#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvar {

// How much disk a file or folder tree takes. A gigabyte is 2^30 bytes.
struct FolderSize {
    std::int64_t allocated = 0;     // blocks occupied; a file with several hard links counts once
    std::int64_t privateBytes = 0;  // the part not shared with clones; hard-linked files add nothing

    double allocatedGB() const { return static_cast<double>(allocated) / 1073741824.0; }
    double privateGB() const { return static_cast<double>(privateBytes) / 1073741824.0; }

    // Never fails: what cannot be read counts as nothing. Entries whose names are in `ignoring`
    // are skipped at every depth below the start (never the start itself). Links are never
    // followed. One walk on the caller's thread, starting no other: callers that measure many
    // trees at once spread the trees over their own workers.
    static FolderSize measure(const std::string& path, const std::set<std::string>& ignoring = {});

    bool operator==(const FolderSize&) const = default;
};

class UtilityPool;

// The sizes of many trees, in the order given: the trees are measured side by side on the pool
// (the shared utility pool when none is given), each tree one walk on one thread.
std::vector<FolderSize> measureEach(const std::vector<std::string>& paths, UtilityPool* pool = nullptr);

// The free space of the volume holding the path, in GB; absent when it cannot be read.
std::optional<double> realFreeGB(const std::string& path);

// How far real free space of "/" rose since an earlier reading, after waiting `settle` seconds;
// absent without an earlier reading (and then nothing waits). Never below 0.
std::optional<double> measuredRise(std::optional<double> since, double settle);

// The words for what a deletion freed: `took` is what the items took, `rose` the measured rise.
std::string freedWords(double took, std::optional<double> rose);

}  // namespace tolvar
