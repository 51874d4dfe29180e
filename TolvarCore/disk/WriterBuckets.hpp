#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "drill/DrillRequest.hpp"
#include "foundation/Date.hpp"

namespace tolvar {

// GB written per program, one bucket per clock hour, kept 25 hours: who wrote most since a time,
// for a drill's request.
struct WriterBuckets {
    struct Bucket {
        Date hour;  // the start of the clock hour
        std::map<std::string, double> gb;
        bool operator==(const Bucket&) const = default;
    };

    static constexpr double keepFor = 90'000;
    static constexpr std::size_t topCount = 5;

    std::vector<Bucket> buckets;  // oldest first

    void note(const std::vector<std::pair<std::string, double>>& writers, Date now);
    // The programs that wrote most in the hours ending after `start`, largest first, at most five.
    std::vector<DrillRequest::Writer> since(Date start) const;
};

}  // namespace tolvar
