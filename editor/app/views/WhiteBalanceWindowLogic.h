#pragma once
// The decisions of the white balance window: the colour task holds two white
// balance settings (the main one and the one for the lights), each a
// temperature (2000..11000 K), a tint (-500..500) and a picked white-point
// colour (all zero: none). The window edits one of them at a time. While the
// edited setting has no picked colour it shows a temperature/tint plane on
// which the temperature line, the tint line or their crossing are dragged,
// or a click sets both; with a picked colour it shows a hue/lightness plane
// with that colour marked and takes no edits. Every change goes through the
// commit function the window is given (the document's SetWhiteBalance).

#include "editor/app/views/TaskWindowDrag.h"

#include <cstdint>
#include <functional>

constexpr int32_t kWhiteBalanceMinTemperature = 2000;
constexpr int32_t kWhiteBalanceMaxTemperature = 11000;
constexpr int32_t kWhiteBalanceMinTint = -500;
constexpr int32_t kWhiteBalanceMaxTint = 500;

// Both settings: index 0 main, 1 lights.
struct SWhiteBalanceValues {
    int32_t nTemperature[2] = { 6500, 6500 };
    int32_t nTint[2] = { 0, 0 };
    uint8_t color[2][3] = { { 0, 0, 0 }, { 0, 0, 0 } };
    bool operator==(const SWhiteBalanceValues&) const = default;
    bool HasColor(int32_t k) const { return color[k][0] != 0 || color[k][1] != 0 || color[k][2] != 0; }
};

// Drag targets and hit results.
enum EWhiteBalanceTarget : int32_t {
    WB_TARGET_NONE = 0,
    WB_TARGET_TEMPERATURE = 1,
    WB_TARGET_TINT = 2,
    WB_TARGET_BOTH = 3,
};

// Display modes.
constexpr int32_t kWhiteBalancePlane = 0;
constexpr int32_t kWhiteBalancePicked = 1;

// The background of the temperature/tint plane at column j and row i of a
// w x h plot: the colour of that temperature and tint, scaled so that its
// largest channel is 220 (channels below 0 are 0).
void WhiteBalancePlaneColor(int32_t j, int32_t i, int32_t w, int32_t h, uint8_t (&rgb)[3]);
// The background of the hue/lightness plane at column j and row i: hue
// across, lightness up.
void HueLightnessPlaneColor(int32_t j, int32_t i, int32_t w, int32_t h, uint8_t (&rgb)[3]);
// Hue and lightness (0..1) of a colour of three bytes.
void ColorHueLightness(const uint8_t (&rgb)[3], float& fHue, float& fLightness);

class CWhiteBalanceEditor {
public:
    using Commit = std::function<void(const SWhiteBalanceValues& values, bool bRestart, int32_t nMode)>;

    CWhiteBalanceEditor(Commit commit, CWindowDrag::Clock clock = {});

    void SetClientSize(int32_t nWidth, int32_t nHeight);
    const STaskPlot& GetPlot() const { return m_plot; }

    // Both settings 6500 K, tint 0, no colours; the main one edited, no drag.
    void Reset();
    // The document's values; true when something differed.
    bool SetValues(const SWhiteBalanceValues& values);
    const SWhiteBalanceValues& GetValues() const { return m_values; }
    // Switches the edited setting; returns the new one.
    int32_t ToggleLights();
    int32_t GetEdited() const { return m_nEdited; }
    int32_t GetDisplayMode() const { return m_values.HasColor(m_nEdited) ? kWhiteBalancePicked : kWhiteBalancePlane; }

    // Client positions of a temperature and a tint, and back from a point
    // relative to the plot (clamped to the ranges).
    int32_t TemperatureX(int32_t nTemperature) const;
    int32_t TintY(int32_t nTint) const;
    int32_t TemperatureAt(int32_t x) const;
    int32_t TintAt(int32_t y) const;
    // Client position of the marker of the edited setting's picked colour.
    int32_t MarkerX() const;
    int32_t MarkerY() const;

    // Plane mode, the edited setting's lines.
    int32_t HitTest(int32_t x, int32_t y, int32_t* pdx = nullptr, int32_t* pdy = nullptr) const;
    ETaskWindowCursor GetCursor(int32_t x, int32_t y) const;

    // Input; the handlers return true when the window must repaint.
    void OnLeftDown();
    bool OnMouseMove(int32_t x, int32_t y, bool bLeftOnly);
    void OnTimer();
    bool OnLeftUp(int32_t x, int32_t y);
    bool IsCaptured() const { return m_drag.IsCaptured(); }
    int32_t GetTarget() const { return m_nTarget; }

private:
    void ClearEditedColor();

    Commit m_commit;
    CWindowDrag m_drag;
    STaskPlot m_plot;
    SWhiteBalanceValues m_values;
    int32_t m_nEdited = 0;
    int32_t m_nTarget = WB_TARGET_NONE;
    int32_t m_nGrabX = 0;
    int32_t m_nGrabY = 0;
    // The edited setting's temperature and tint at the last restart.
    int32_t m_nLastTemperature = -1;
    int32_t m_nLastTint = -10000;
};
