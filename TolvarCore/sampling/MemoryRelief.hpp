#pragma once
#include <cstdint>

namespace tolvar::MemoryRelief {

// Hands freed heap memory back to the system; the bytes the footprint shrank by (≥ 0).
std::int64_t release();
// The helper's own footprint (anonymous resident + swapped out) in MB of 2^20 bytes; 0 when
// unreadable.
double footprintMB();

}  // namespace tolvar::MemoryRelief
