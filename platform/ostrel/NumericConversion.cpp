#include "ostrel/NumericConversion.h"

#include <limits>

namespace Ostrel {

namespace {

constexpr float kTwoPow31 = 2147483648.0f;
constexpr float kTwoPow63 = 9223372036854775808.0f;
constexpr float kTwoPow64 = 18446744073709551616.0f;

float halfAwayFromZero(float v)
{
    return v > 0.0f ? v + 0.5f : v - 0.5f;
}

} // namespace

int32_t NumericConversion::truncateToInt32(float v)
{
    if (!(v >= -kTwoPow31 && v < kTwoPow31)) // also catches NaN
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

int64_t NumericConversion::truncateToInt64(float v)
{
    if (!(v >= -kTwoPow63 && v < kTwoPow63))
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

uint64_t NumericConversion::truncateToUInt64(float v)
{
    if (v >= kTwoPow63 && v < kTwoPow64)
        return static_cast<uint64_t>(v);
    return static_cast<uint64_t>(truncateToInt64(v));
}

int32_t NumericConversion::roundToInt32(float v)
{
    return truncateToInt32(halfAwayFromZero(v));
}

int64_t NumericConversion::roundToInt64(float v)
{
    return truncateToInt64(halfAwayFromZero(v));
}

uint64_t NumericConversion::roundToUInt64(float v)
{
    return truncateToUInt64(halfAwayFromZero(v));
}

} // namespace Ostrel
