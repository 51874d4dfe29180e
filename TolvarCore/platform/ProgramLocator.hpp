#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

// The one place that turns a program's name into the full path it is started by. Programs are
// never searched for along PATH: each caller names the full paths it knows, in order, and the
// Debian place "/usr/bin/<name>" is tried after them.
//
// Order of the search for `name`:
//   1. an in-process override set with `setOverride` (tests): that path as it is, or no program
//      at all when the override is "not installed";
//   2. each candidate, in the order given, that is an executable file;
//   3. "/usr/bin/<name>" when it is an executable file.
// Nothing from the environment redirects the search: whoever can set a variable for the helper
// must not be able to choose the git it runs. No result when nothing is found. Safe to call from
// any thread.
class ProgramLocator {
public:
    static std::optional<std::string> locate(std::string_view name, const std::vector<std::string>& candidates = {});

    // A regular file (after following links) that this process may execute.
    static bool isExecutableFile(const std::string& path);

    // Tests: make `name` resolve to `path`, or to nothing when `path` is absent.
    static void setOverride(const std::string& name, std::optional<std::string> path);
    static void removeOverride(const std::string& name);
    static void clearOverrides();
};

// Sets an override for the life of a scope and puts the earlier state back afterwards.
class ScopedProgramOverride {
public:
    ScopedProgramOverride(std::string name, std::optional<std::string> path);
    ~ScopedProgramOverride();
    ScopedProgramOverride(const ScopedProgramOverride&) = delete;
    ScopedProgramOverride& operator=(const ScopedProgramOverride&) = delete;

private:
    std::string name_;
    bool hadEarlier_ = false;
    std::optional<std::string> earlier_;
};

}  // namespace tolvar
