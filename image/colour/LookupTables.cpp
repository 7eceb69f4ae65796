/*
 * Builds both 16-bit clamp tables during compilation and publishes pointers shifted so that a
 * signed value indexes its own clamped entry.
 */
#include "image/colour/LookupTables.h"

namespace {

constexpr std::array<uint16_t, kClampTable16Size> MakeClamp16()
{
    std::array<uint16_t, kClampTable16Size> table {};
    for (int32_t i = 0; i < kClampTable16Size; ++i) {
        // Entry i stands for the value i + lowest. Entry 0 of the signed table is -98304, which
        // clamps to -32768.
        const int32_t v = i + kClampTable16Lowest;
        table[i] = static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
    }
    return table;
}

constexpr std::array<int16_t, kClampTableSigned16Size> MakeClampSigned16()
{
    std::array<int16_t, kClampTableSigned16Size> table {};
    for (int32_t i = 0; i < kClampTableSigned16Size; ++i) {
        const int32_t v = i + kClampTableSigned16Lowest;
        table[i] = static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
    }
    return table;
}

constinit const std::array<uint16_t, kClampTable16Size> kClamp16 = MakeClamp16();
constinit const std::array<int16_t, kClampTableSigned16Size> kClampSigned16 = MakeClampSigned16();

} // namespace

// Subtracting the negative lowest index points at the entry for value 0, so g_ClampTable16[-1]
// reads kClamp16[65535], which holds 0.
constinit const uint16_t* const g_ClampTable16 = kClamp16.data() - kClampTable16Lowest;
constinit const int16_t* const g_ClampTableSigned16 = kClampSigned16.data() - kClampTableSigned16Lowest;

void InitLookupTables() { }
