#pragma once
#include <systemd/sd-bus.h>

#include <string>

namespace tolvar {

// The sd-bus calls the desktop parts use, loaded from libsystemd when the helper first needs the
// session bus: the command-line tool and the drill never load it.
struct SdBus {
// One call per line keeps the list easy to read and extend.
// clang-format off
#define TOLVAR_SD_BUS_CALLS(X)           \
    X(sd_bus_new)                        \
    X(sd_bus_set_description)            \
    X(sd_bus_set_address)                \
    X(sd_bus_set_bus_client)             \
    X(sd_bus_set_trusted)                \
    X(sd_bus_start)                      \
    X(sd_bus_flush_close_unref)          \
    X(sd_bus_get_fd)                     \
    X(sd_bus_get_events)                 \
    X(sd_bus_get_timeout)                \
    X(sd_bus_process)                    \
    X(sd_bus_flush)                      \
    X(sd_bus_call_method_async)          \
    X(sd_bus_call_async)                 \
    X(sd_bus_message_new_method_call)    \
    X(sd_bus_message_append)             \
    X(sd_bus_message_append_basic)       \
    X(sd_bus_message_append_strv)        \
    X(sd_bus_message_append_array)       \
    X(sd_bus_message_open_container)     \
    X(sd_bus_message_close_container)    \
    X(sd_bus_message_read)               \
    X(sd_bus_message_read_basic)         \
    X(sd_bus_message_read_strv)          \
    X(sd_bus_message_enter_container)    \
    X(sd_bus_message_exit_container)     \
    X(sd_bus_message_skip)               \
    X(sd_bus_message_peek_type)          \
    X(sd_bus_message_unref)              \
    X(sd_bus_message_is_method_error)    \
    X(sd_bus_message_get_error)          \
    X(sd_bus_message_get_sender)         \
    X(sd_bus_match_signal_async)         \
    X(sd_bus_slot_unref)                 \
    X(sd_bus_error_free)                 \
    X(sd_bus_add_object_vtable)          \
    X(sd_bus_request_name_async)         \
    X(sd_bus_emit_signal)                \
    X(sd_bus_reply_method_return)        \
    X(sd_bus_get_unique_name)            \
    X(sd_bus_message_new_signal)         \
    X(sd_bus_send)                       \
    X(sd_bus_reply_method_errorf)        \
    X(sd_bus_message_new_method_return)  \
    X(sd_bus_add_match_async)
// clang-format on
#define TOLVAR_SD_BUS_FIELD(name) decltype(&::name) name = nullptr;
    TOLVAR_SD_BUS_CALLS(TOLVAR_SD_BUS_FIELD)
#undef TOLVAR_SD_BUS_FIELD

    // What an object's table of methods and properties must point at, as its first entry does.
    const unsigned* vtableFormat = nullptr;

    // The calls, loaded once for the process; null with the reason when libsystemd is missing.
    static const SdBus* load(std::string* why);
};

}  // namespace tolvar
