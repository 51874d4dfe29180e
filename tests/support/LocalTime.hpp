#pragma once
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "foundation/Date.hpp"

namespace tolvar::test {

// Central European time with its clock changes, spelled out so no time-zone database is needed.
inline constexpr const char* berlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets TZ for the life of a scope and puts the earlier value back.
class Zone {
public:
    explicit Zone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~Zone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;

private:
    std::optional<std::string> old_;
};

// The moment of a local wall-clock time in the current zone.
inline Date local(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return Date{static_cast<double>(std::mktime(&tm))};
}

}  // namespace tolvar::test
