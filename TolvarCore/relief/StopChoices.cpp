/*
 * Works out what a stop requested by a person covers and what to call it, without sending a signal
 * itself. work and oneByOne learn about a process through the callbacks they are given.
 */
#include "relief/StopChoices.hpp"

#include <algorithm>

namespace tolvar {

StopChoices::Work StopChoices::work(const std::vector<std::int32_t>& chosen,
                                    const std::function<bool(std::int32_t)>& untouchable,
                                    const std::function<std::string(std::int32_t)>& nameOf) {
    Work out;
    for (auto pid : chosen)
        if (!untouchable(pid)) out.pids.push_back(pid);
    for (auto pid : out.pids) {
        std::string name = nameOf(pid);
        // Two pids with the same name give one entry, so names can be shorter than pids and the
        // two lists don't match by index.
        if (std::find(out.names.begin(), out.names.end(), name) == out.names.end()) out.names.push_back(name);
    }
    return out;
}

std::string StopChoices::workText(const std::vector<std::string>& names, const std::optional<std::string>& folder) {
    std::string text;
    for (size_t i = 0; i < names.size() && i < 4; ++i) text += (i ? ", " : "") + names[i];
    if (folder) text += " in " + *folder;
    return text;
}

std::vector<std::int32_t> StopChoices::oneByOne(const std::vector<std::int32_t>& planned,
                                                const std::vector<std::int32_t>& chosen,
                                                const std::function<bool(std::int32_t)>& leadsSession) {
    std::vector<std::int32_t> out;
    for (auto pid : planned) {
        bool named = std::find(chosen.begin(), chosen.end(), pid) != chosen.end();
        // A chosen pid stays even when it leads a session; leadsSession isn't asked about it.
        if (named || !leadsSession(pid)) out.push_back(pid);
    }
    return out;
}

}  // namespace tolvar
