/*
 * Builds the working point lists of the HSL curves and turns float HSL colours into RGB. In every
 * mode but 2, ExpandHSLCurvePoints surrounds each control point with a plateau and shoulders that
 * fall back to 0.5 towards far neighbours, then rotates points outside 0..1 across the wrap.
 * HslToRgb runs HueToChannel once per channel, with the hue moved a third of a turn for red and
 * blue.
 */
#include "tasks/colour/HslPoints.h"

#include <cstddef>

void ExpandHSLCurvePoints(const CControlPointsArray& src, CControlPointsArray& dst, int32_t nMode)
{
    dst.clear();
    if (nMode == HSL_CURVE_LIGHTNESS_SATURATION) {
        dst = src;
        return;
    }
    const size_t n = src.size();
    if (n == 0) {
        dst.push_back({ 0.5f, 0.5f });
        return;
    }
    // The neighbours across the wrap: the last point one period earlier and
    // the first point one period later.
    const CControlPoint before { src[n - 1].x - 1.0f, src[n - 1].y };
    const CControlPoint after { src[0].x + 1.0f, src[0].y };
    dst.reserve(n * 9);
    for (size_t i = 0; i < n; ++i) {
        const CControlPoint p = src[i];
        // Midway between the point's value and neutral, e.g. y 0.9 gives 0.7.
        const float fHalf = (p.y + 0.5f) / 2.0f;
        // For i > 0 this is the last point pushed, often the previous point's shoulder rather than
        // src[i - 1]. For src x 0.2 and 0.8: after 0.2 the gap 0.6 adds shoulders up to 0.4, so
        // 0.8 sees d = 0.4 and takes the 0.2..0.4 branch (0.7, 0.75, 0.78).
        const CControlPoint prev = i == 0 ? before : dst.back();
        const float d = p.x - prev.x;
        if (d > 0.4f) {
            dst.push_back({ p.x - 0.2f, 0.5f });
            dst.push_back({ p.x - 0.1f, 0.5f });
            dst.push_back({ p.x - 0.05f, fHalf });
            dst.push_back({ p.x - 0.02f, p.y });
        } else if (d > 0.2f) {
            dst.push_back({ p.x - 0.1f, 0.5f });
            dst.push_back({ p.x - 0.05f, fHalf });
            dst.push_back({ p.x - 0.02f, p.y });
        } else if (d > 0.1f) {
            // A gap of only 0.1..0.2 gets a single neutral point halfway.
            dst.push_back({ prev.x + d / 2.0f, 0.5f });
            dst.push_back({ p.x - 0.02f, p.y });
        }
        dst.push_back(p);
        const CControlPoint next = i + 1 < n ? src[i + 1] : after;
        const float e = next.x - p.x;
        if (e > 0.4f) {
            dst.push_back({ p.x + 0.02f, p.y });
            dst.push_back({ p.x + 0.05f, fHalf });
            dst.push_back({ p.x + 0.1f, 0.5f });
            dst.push_back({ p.x + 0.2f, 0.5f });
        } else if (e > 0.2f) {
            dst.push_back({ p.x + 0.02f, p.y });
            dst.push_back({ p.x + 0.05f, fHalf });
            dst.push_back({ p.x + 0.1f, 0.5f });
        } else if (e > 0.1f) {
            dst.push_back({ p.x + 0.02f, p.y });
            dst.push_back({ p.x + e / 2.0f, 0.5f });
        }
    }
    // Rotate into 0..1. Each loop moves every point at most once, so points
    // far outside 0..1 (never made from control points inside it) cannot keep
    // it turning.
    for (size_t k = dst.size(); k > 0 && dst.front().x < 0.0f; --k) {
        CControlPoint p = dst.front();
        p.x += 1.0f;
        dst.erase(dst.begin());
        dst.push_back(p);
    }
    for (size_t k = dst.size(); k > 0 && dst.back().x >= 1.0f; --k) {
        CControlPoint p = dst.back();
        p.x -= 1.0f;
        dst.pop_back();
        dst.insert(dst.begin(), p);
    }
}

namespace {

float HueToChannel(float p, float q, float t)
{
    // One shift into 0..1 is enough for hue 0..1 moved by up to a third.
    if (t < 0.0f)
        t += 1.0f;
    else if (t > 1.0f)
        t -= 1.0f;
    // Rises from p over the first sixth, holds q to one half, falls to p by two thirds.
    if (6.0f * t < 1.0f)
        return p + (q - p) * 6.0f * t;
    if (2.0f * t < 1.0f)
        return q;
    if (3.0f * t < 2.0f)
        return p + (q - p) * (2.0f / 3 - t) * 6.0f;
    return p;
}

} // namespace

void HslToRgb(float fHue, float fSat, float fLight, float* pRgb)
{
    // q is the larger channel value and p the smaller; saturation 0 gives p = q = lightness, a
    // grey.
    const float q = fLight < 0.5f ? fLight * (1.0f + fSat) : fLight + fSat - fLight * fSat;
    const float p = 2.0f * fLight - q;
    pRgb[0] = HueToChannel(p, q, fHue + 1.0f / 3);
    pRgb[1] = HueToChannel(p, q, fHue);
    pRgb[2] = HueToChannel(p, q, fHue - 1.0f / 3);
}
