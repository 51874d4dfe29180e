/*
 * Fits a notification to the capabilities its server names, working on a copy so that the caller's
 * own stays as it was.
 */
#include "notifier/NotificationCenter.hpp"

namespace tolvar {

std::string escapeMarkup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the ampersand of an entity just written is not escaped again.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

Notification forServer(const Notification& n, const std::set<std::string>& capabilities) {
    Notification out = n;
    if (capabilities.contains("body-markup")) out.body = escapeMarkup(n.body);
    if (!capabilities.contains("actions")) out.actions.clear();
    if (!capabilities.contains("sound")) out.sound = false;
    return out;
}

}  // namespace tolvar
