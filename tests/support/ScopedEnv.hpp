#pragma once
#include <cstdlib>
#include <optional>
#include <string>

namespace tolvar::test {

// Sets (or, with no value, removes) an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) earlier_ = old;
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        if (earlier_)
            ::setenv(name_.c_str(), earlier_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> earlier_;
};

// The person's home folder for a scope: HOME set to it and the variables that would point the
// look elsewhere (the XDG folders, Claude's and Codex's own) removed, so nothing reads the real one.
class ScopedUserHome {
public:
    explicit ScopedUserHome(const std::string& folder) : home_("HOME", folder) {}

private:
    ScopedEnv home_;
    ScopedEnv config_{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv data_{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv cache_{"XDG_CACHE_HOME", std::nullopt};
    ScopedEnv state_{"XDG_STATE_HOME", std::nullopt};
    ScopedEnv codex_{"CODEX_HOME", std::nullopt};
    ScopedEnv claude_{"CLAUDE_CONFIG_DIR", std::nullopt};
};

}  // namespace tolvar::test
