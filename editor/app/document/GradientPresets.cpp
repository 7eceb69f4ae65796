/*
 * Fills the gradient list with one default gradient and then one gradient per row of the preset
 * table, in table order. For each row, hue degrees become a 0..1 fraction and are paired with the
 * saturation, and the gradient's colour table is built. Finally the list's size is stored in the
 * application services. That count is the whole list's size, so it equals kBuiltInGradients only
 * when the list starts empty.
 */
#include "editor/app/document/GradientPresets.h"

#include "image/core/AppServices.h"

namespace {

struct SPresetPoint {
    int nDegrees;
    float fSaturation;
};

// Hue in degrees and saturation of the four points of gradients 2 to 17.
constexpr SPresetPoint kPresets[kBuiltInGradients - 1][4] = {
    { { 72, 0.00f }, { 144, 0.00f }, { 216, 0.00f }, { 288, 0.00f } },
    { { 314, 0.85f }, { 242, 0.25f }, { 196, 0.25f }, { 61, 0.57f } },
    { { 26, 1.00f }, { 201, 0.39f }, { 66, 0.00f }, { 52, 0.66f } },
    { { 0, 0.39f }, { 200, 0.41f }, { 176, 0.07f }, { 56, 0.72f } },
    { { 215, 0.50f }, { 215, 0.50f }, { 215, 0.40f }, { 195, 0.18f } },
    { { 208, 0.85f }, { 204, 0.55f }, { 195, 0.35f }, { 180, 0.15f } },
    { { 200, 1.00f }, { 198, 0.93f }, { 179, 0.28f }, { 132, 0.08f } },
    { { 35, 0.90f }, { 35, 0.50f }, { 35, 0.30f }, { 35, 0.20f } },
    { { 0, 0.49f }, { 0, 0.12f }, { 44, 0.15f }, { 60, 0.05f } },
    { { 40, 0.05f }, { 42, 0.10f }, { 43, 0.30f }, { 45, 0.20f } },
    { { 240, 0.37f }, { 252, 0.27f }, { 35, 0.24f }, { 44, 0.33f } },
    { { 47, 0.93f }, { 0, 0.58f }, { 23, 0.41f }, { 56, 0.61f } },
    { { 238, 0.77f }, { 185, 0.26f }, { 62, 0.14f }, { 48, 0.56f } },
    { { 34, 1.00f }, { 146, 0.12f }, { 62, 0.14f }, { 48, 0.56f } },
    { { 272, 0.90f }, { 246, 0.25f }, { 261, 0.18f }, { 302, 0.15f } },
    { { 45, 0.50f }, { 180, 0.65f }, { 0, 0.25f }, { 55, 0.35f } },
};

} // namespace

void InitGradientPresets(CGradientList& list)
{
    // The first gradient is default-constructed and gets no colour table built.
    list.push_back(std::make_unique<CGradient>());
    for (const auto& preset : kPresets) {
        CControlPointsArray points;
        for (const SPresetPoint& pt : preset)
            points.push_back({ static_cast<float>(pt.nDegrees) / 360.0f, pt.fSaturation });
        auto pGradient = std::make_unique<CGradient>(std::move(points));
        pGradient->BuildColorTable(nullptr, 1.0f);
        list.push_back(std::move(pGradient));
    }
    // Set after the loop, so it counts everything now in the list.
    g_app.nBuiltInGradients = list.size();
}
