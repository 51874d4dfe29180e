/*
 * Holds the calling thread at a named point by writing a file and polling until it is deleted.
 */
#include "foundation/TestPause.hpp"

#include <time.h>

#include <cstdlib>
#include <string>

#include "foundation/Files.hpp"
#include "platform/FileIO.hpp"

namespace tolvar {

void pauseAtForTests(std::string_view point) {
    const char* at = std::getenv("TOLVAR_PAUSE_AT");
    const char* file = std::getenv("TOLVAR_PAUSE_FILE");
    if (!at || !file || point != at) return;
    if (!writeFileAtomically(file, std::string(point), 0600)) return;
    timespec tick{0, 20'000'000};
    // 3000 waits of 20 ms make up the minute.
    for (int i = 0; i < 3000 && fileExists(file); ++i) ::nanosleep(&tick, nullptr);
}

}  // namespace tolvar
