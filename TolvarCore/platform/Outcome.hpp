#pragma once
#include <string>
#include <utility>

namespace tolvar {

// What an operation that can fail gives back: success, or the reason, which people read.
// `std::optional` stays for "maybe a value"; failures carry their reason in one of these.
class [[nodiscard]] Outcome {
public:
    static Outcome success() { return Outcome(true, {}); }
    static Outcome failure(std::string why) { return Outcome(false, std::move(why)); }

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    // Empty on success.
    const std::string& why() const { return why_; }

private:
    Outcome(bool ok, std::string why) : ok_(ok), why_(std::move(why)) {}
    bool ok_;
    std::string why_;
};

}  // namespace tolvar
