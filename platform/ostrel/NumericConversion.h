#pragma once

#include <cstdint>

namespace Ostrel {

// The float-to-integer conversions of the attribute family, defined for every input (no undefined
// behaviour): NaN and values outside the target range give the target's lowest value (INT32_MIN for
// 32 bits, the 0x8000000000000000 bit pattern for 64 bits), as the processor's conversion does.
class NumericConversion
{
public:
    // Half away from zero in single precision (v > 0: truncate v + 0.5, otherwise truncate v - 0.5).
    static int32_t roundToInt32(float v);
    static int64_t roundToInt64(float v);
    // As roundToInt64, but results from 2^63 up to below 2^64 are kept as unsigned values.
    static uint64_t roundToUInt64(float v);

    // Truncation towards zero.
    static int32_t truncateToInt32(float v);
    static int64_t truncateToInt64(float v);
    // Non-negative values below 2^64 convert as unsigned; negative ones keep their signed 64-bit pattern.
    static uint64_t truncateToUInt64(float v);
};

} // namespace Ostrel
