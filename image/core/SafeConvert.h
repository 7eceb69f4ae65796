#pragma once
// Float-to-integer conversions that are defined for every input: a plain
// conversion of NaN or of a value outside the target's range is undefined
// behaviour. Values inside the range convert exactly as a cast would.

#include <cmath>
#include <cstdint>

// Truncation toward zero to int32; NaN gives 0, values beyond the range
// saturate. Takes floats too (every float converts to double exactly).
inline int32_t TruncToInt32(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Truncation toward zero to 0..65535; NaN gives 0.
inline uint16_t TruncToUint16(float f)
{
    if (!(f > 0.0f))
        return 0;
    if (f >= 65535.0f)
        return 65535;
    return static_cast<uint16_t>(static_cast<int32_t>(f));
}
