#pragma once
// Latency figures of the load programs.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Bench {

// The value below which the fraction p (0 to 1) of the values lie, by nearest rank; 0 for none.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

} // namespace Bench
