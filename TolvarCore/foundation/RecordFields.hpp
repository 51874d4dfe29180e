#pragma once
#include <utility>

namespace tolvar {

// A record names its JSON keys once, in a static member that hands every field to `f` in
// declaration order (S is the record or the const record):
//
//     template <class S, class F>
//     static void eachField(S& s, F&& f) {
//         f("pid", s.pid);
//         f("startedBy", s.startedBy);             // a std::optional field: an optional key
//         f("busy", s.busy, whenMissing(false));   // older files lack it
//     }
//
// Its coders are writeFields / readFields (JsonCoding.hpp) over that one list. What a key needs
// follows from the field itself, so the writer and the reader cannot disagree:
// - a std::optional field is an optional key: written only when present (never as null);
//   missing or null reads as absent;
// - every other key is always written and required: missing, null or of the wrong type makes
//   the record unreadable;
// - whenMissing(v) marks a key that older writers left out: still always written, a missing key
//   reads as v (null stays unreadable). `v` is taken when the field is reached, so it may depend
//   on the fields listed before it.
template <class T>
struct WhenMissing {
    T value;
};

template <class T>
WhenMissing<T> whenMissing(T value) {
    return WhenMissing<T>{std::move(value)};
}

}  // namespace tolvar
