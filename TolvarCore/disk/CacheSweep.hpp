#pragma once
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ItemCheck.hpp"

namespace tolvar {

// One clearing of the rebuildable caches the user listed: what to empty and what to leave, then
// the deleting (blocking, off the brain queue), then the one sentence that tells the outcome.
struct CacheSweep {
    // A folder past this many entries is taken to hold model weights.
    static constexpr std::size_t weightsLimit = 20'000;

    std::vector<std::string> toEmpty;   // cache folders whose entries go
    std::vector<std::string> toRemove;  // build folders of projects that are gone, removed whole
    std::vector<std::string> skipped;   // notes on the caches left alone, in order
    std::string why;
    // Each folder of both lists as the plan found it (reached without links), and when: a folder
    // is touched only while it still is that one with nothing in it newer.
    std::map<std::string, items::Identity> seen{};
    double lookedAt = 0;
    // The path asked for, by the real one the plan reached through the person's links above it
    // (a `~/.cache` on another disk): the run goes only while it still leads there.
    std::map<std::string, std::string> reachedBy{};
    // The real path of a cache, remembered with the path that led there.
    std::string reached(const std::string& path);

    // Model folders are passed over; a cache whose program runs is left alone with a note (an
    // Xcode DerivedData still loses the build folders of projects that are gone).
    static CacheSweep plan(const std::vector<std::string>& caches, const std::set<std::string>& running,
                           std::string why);

    struct Result {
        std::optional<double> rise;  // measured rise of free space, GB
        double tookGB = 0;           // what the removed entries took
        std::vector<std::string> skipped;
        std::set<std::string> weights;  // folders left alone because they hold model files
        std::string why;
        std::vector<std::string> kept;     // mount points met inside, kept with everything under them
        std::vector<std::string> refused;  // why each removal that stopped for another reason stopped

        double freedGB() const { return rise.value_or(tookGB); }
    };

    // Deletes through the one safe recursive delete (never "/", `home` or its direct children,
    // never following a link, never crossing into another file system). Not emptied, and named
    // with why: a folder that holds model weights, one reached through another user's link or that is a link itself,
    // one that changed since the plan (in the skipped notes), one where another file system is mounted (among the
    // kept), and an entry the delete refused (among the refused). A listed cache that is not there has nothing to clear
    // and is not named. The free space is read again `settleSeconds` after something was removed.
    Result run(const std::string& home, double settleSeconds) const;

    // "Cleared rebuildable caches (why): …", with the skipped caches and the freed-nothing sentence.
    static std::string text(const Result& result);
};

}  // namespace tolvar
