#pragma once
// Small shared pieces of the benchmarks that report medians beside the machine's load.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tolvar::bench {

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The first line of /proc/loadavg: how busy the machine was while a benchmark ran.
inline std::string loadAverage() {
    char buf[128] = {0};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(buf, sizeof buf, f)) buf[0] = '\0';
        std::fclose(f);
    }
    std::string s = buf;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

}  // namespace tolvar::bench
