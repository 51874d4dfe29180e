/*
 * Keeps one time per key, moved only when an alert passes, so refused repeats don't lengthen the
 * wait.
 */
#include "relief/AlertGate.hpp"

namespace tolvar {

bool AlertGate::shouldSend(const std::string& key, bool active, double everyMinutes, Date now) {
    if (!active) {
        lastSent.erase(key);
        return false;
    }
    auto it = lastSent.find(key);
    if (it != lastSent.end() && now - it->second < everyMinutes * 60) return false;
    lastSent[key] = now;
    return true;
}

}  // namespace tolvar
