#pragma once
// Process-wide clamping tables. They are built at compile time and live in
// read-only storage, so they are valid before main and from every thread;
// InitLookupTables has nothing left to fill and may be called any number of
// times.

#include <array>
#include <cstdint>

namespace vx_detail {
constexpr std::array<uint8_t, 768> MakeClamp8()
{
    std::array<uint8_t, 768> table {};
    for (int32_t i = 0; i < 768; ++i) {
        const int32_t v = i - 256;
        table[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    return table;
}
} // namespace vx_detail

// 8-bit clamp table: entry 256 + v is v clamped to 0..255 for v in -256..511.
inline constexpr std::array<uint8_t, 768> g_Clamp8 = vx_detail::MakeClamp8();

// The same three tables addressed through a pointer to the entry of index 0,
// so that a signed sum can be used as index without a test:
// g_ClampTable8[v] for v in -256..511 is v clamped to 0..255;
// g_ClampTable16[v] for v in -65536..131071 is v clamped to 0..65535;
// g_ClampTableSigned16[v] for v in -98304..98303 is v clamped to -32768..32767.
inline constexpr const uint8_t* g_ClampTable8 = g_Clamp8.data() + 256;
extern const uint16_t* const g_ClampTable16;
extern const int16_t* const g_ClampTableSigned16;

// Number of entries and lowest index of the two 16-bit tables.
inline constexpr int32_t kClampTable16Size = 3 * 65536;
inline constexpr int32_t kClampTable16Lowest = -65536;
inline constexpr int32_t kClampTableSigned16Size = 3 * 65536;
inline constexpr int32_t kClampTableSigned16Lowest = -98304;

// Kept for the start-up sequence; the tables are constant-initialised.
void InitLookupTables();
