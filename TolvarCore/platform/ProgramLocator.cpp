#include "platform/ProgramLocator.hpp"

#include "platform/FileStatus.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace tolvar {

namespace {

struct Overrides {
    std::mutex lock;
    std::map<std::string, std::optional<std::string>, std::less<>> byName;
};

Overrides& overrides() {
    static Overrides o;
    return o;
}

std::optional<std::optional<std::string>> overrideFor(std::string_view name) {
    auto& o = overrides();
    std::lock_guard g(o.lock);
    auto it = o.byName.find(name);
    if (it == o.byName.end()) return std::nullopt;
    return it->second;
}

}  // namespace

bool ProgramLocator::isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> ProgramLocator::locate(std::string_view name, const std::vector<std::string>& candidates) {
    // A name with a slash would let a caller escape the folders below.
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    if (auto o = overrideFor(name)) return *o;

    for (const auto& candidate : candidates)
        if (isExecutableFile(candidate)) return candidate;
    std::string debian = "/usr/bin/" + std::string(name);
    if (isExecutableFile(debian)) return debian;
    return std::nullopt;
}

void ProgramLocator::setOverride(const std::string& name, std::optional<std::string> path) {
    auto& o = overrides();
    std::lock_guard g(o.lock);
    o.byName[name] = std::move(path);
}

void ProgramLocator::removeOverride(const std::string& name) {
    auto& o = overrides();
    std::lock_guard g(o.lock);
    o.byName.erase(name);
}

void ProgramLocator::clearOverrides() {
    auto& o = overrides();
    std::lock_guard g(o.lock);
    o.byName.clear();
}

ScopedProgramOverride::ScopedProgramOverride(std::string name, std::optional<std::string> path)
    : name_(std::move(name)) {
    if (auto earlier = overrideFor(name_)) {
        hadEarlier_ = true;
        earlier_ = *earlier;
    }
    ProgramLocator::setOverride(name_, std::move(path));
}

ScopedProgramOverride::~ScopedProgramOverride() {
    if (hadEarlier_)
        ProgramLocator::setOverride(name_, earlier_);
    else
        ProgramLocator::removeOverride(name_);
}

}  // namespace tolvar
