#pragma once
// The pictures of the toolbar buttons. The build draws them (from
// scripts/pictures/DrawToolbarIcons.cpp) into two sheets, one picture per
// command in the order of kToolbarIconIds: toolbar-icons.png with
// 24 x 24 pictures side by side and toolbar-icons@2x.png at twice the size
// for screens with more pixels. Plain data, without Qt, so that the drawing
// program and the windows read the same order.

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr int32_t kToolbarIconSize = 24;

// Every command a group toolbar shows, with the white-balance presets of
// its drop-down, and the buttons of the toolbars "Standard" and "Presets".
// clang-format off
inline constexpr std::array<int32_t, 122> kToolbarIconIds = {
    // Navigator.
    32846, 32847, 32848, 32970, 32953, 32820, 32971, 32972,
    // White balance, with the presets of its drop-down.
    32861, 32863, 32862, 32874, 32882, 32875, 32876, 32877, 32878, 32879, 32880, 32881,
    // Histogram.
    32852, 32854, 32855, 32856,
    // Watermark: six positions, browse, remove, reload.
    33150, 33151, 33152, 33153, 33154, 33155, 33157, 33158, 33159,
    // Microcontrast, details, smoothing, softness, vignette.
    33050, 33051, 33052, 33053, 33054, 33055,
    33060, 33061, 33062, 33063, 33064, 33065, 33066, 33067, 33068,
    33070, 33071, 33072, 33073, 33074,
    33080, 33081, 33082, 33083,
    33090, 33091, 33092, 33093,
    // Luminance mixer, RGB channels, colours, sharpness.
    33100, 33101, 33102, 33103, 33104,
    33110, 33111, 33112, 33113,
    33120, 33121, 33122, 33123, 33124, 33125,
    33130, 33131, 33132, 33133,
    // Dynamic contrast, 3D LUT, contrast compensation.
    33160, 33161, 33162, 33163, 33164,
    33170, 33171, 33172, 33173,
    33180, 33181, 33182, 33183, 33184,
    // The toolbar "Standard".
    32905, 32844, 32840, 32841, 57601, 57600, 32900, 32907, 32908, 33008, 57643, 57644, 32823, 32843,
    // The toolbar "Presets": sets, user presets, LUT folders, sort, refresh,
    // fit one, two, three (save as preset and full screen are above).
    33017, 33018, 33019, 33020, 33021, 33022, 33023, 33024, 33025, 166, 33013, 33014, 33015, 33016,
};

// The pictures above are drawn in light ink for the programs' dark
// toolbars. Behind them the sheets hold a second picture of these commands
// in dark ink, for a light toolbar.
inline constexpr std::array<int32_t, 1> kLightBarTwinIds = { 32820 };
// clang-format on

inline constexpr std::size_t kToolbarIconCount = kToolbarIconIds.size() + kLightBarTwinIds.size();

// The place of the command's picture in the sheets; -1 when it has none.
// bLightBar asks for the picture of a button on a light toolbar.
constexpr int32_t ToolbarIconIndex(int32_t nId, bool bLightBar = false)
{
    if (bLightBar)
        for (std::size_t i = 0; i < kLightBarTwinIds.size(); ++i)
            if (kLightBarTwinIds[i] == nId)
                return static_cast<int32_t>(kToolbarIconIds.size() + i);
    for (std::size_t i = 0; i < kToolbarIconIds.size(); ++i)
        if (kToolbarIconIds[i] == nId)
            return static_cast<int32_t>(i);
    return -1;
}
