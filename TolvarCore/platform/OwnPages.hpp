#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

namespace tolvar::ownPages {

// What a long-running process does to keep only the memory its steady work uses.

// Caps the C library's heaps at `arenas` (one per thread otherwise, each keeping what it once
// held). Call before any thread starts.
void limitHeapArenas(int arenas);

// One mapping of /proc/self/maps that holds the program's own code: its start, end and path.
struct CodeRange {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The executable, not writable, privately mapped ranges of the file named `path` in a maps
// listing. Only code: the written relocations of read-only data must never be dropped.
std::vector<CodeRange> codeRanges(std::string_view maps, std::string_view path);

// Hands freed heap back and lets go of the pages of the program's own code: the kernel maps
// again only what runs next, from the page cache, so what start-up alone ran stops counting
// towards the process. Returns the bytes of code let go (0 when the listing didn't read).
std::size_t settle();

}  // namespace tolvar::ownPages
