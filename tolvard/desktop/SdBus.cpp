/*
 * Resolves the sd-bus functions of libsystemd at run time into one table that the whole process
 * shares. The first call of load does the work; later calls get the same table, or the same reason
 * for its absence.
 */
#include "desktop/SdBus.hpp"

#include <dlfcn.h>

#include <mutex>

namespace tolvar {

const SdBus* SdBus::load(std::string* why) {
    static std::once_flag once;
    static const SdBus* loaded = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* error = dlerror();
            failure = error ? error : "libsystemd.so.0 could not be loaded";
            return;
        }
        auto* calls = new SdBus();
// Expanded once per listed name. The return leaves the call_once lambda with loaded still null, so
// no caller gets a table with an empty entry.
#define TOLVAR_SD_BUS_LOAD(name)                                                  \
    calls->name = reinterpret_cast<decltype(calls->name)>(dlsym(library, #name)); \
    if (!calls->name) {                                                           \
        failure = "libsystemd.so.0 has no " #name;                                \
        delete calls;                                                             \
        return;                                                                   \
    }
        TOLVAR_SD_BUS_CALLS(TOLVAR_SD_BUS_LOAD)
#undef TOLVAR_SD_BUS_LOAD
        calls->vtableFormat = static_cast<const unsigned*>(dlsym(library, "sd_bus_object_vtable_format"));
        if (!calls->vtableFormat) {
            failure = "libsystemd.so.0 has no sd_bus_object_vtable_format";
            delete calls;
            return;
        }
        loaded = calls;  // kept for the life of the process, like the library
    });
    // A failed load also counts as done for call_once: it isn't tried again, and later callers are
    // given the stored reason.
    if (!loaded && why) *why = failure;
    return loaded;
}

}  // namespace tolvar
