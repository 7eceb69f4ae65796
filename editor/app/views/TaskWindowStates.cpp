// The colour task's values as its windows show them.

#include "editor/app/views/TaskWindowStates.h"
#include "editor/app/document/CVelantrixDoc.h"

#include <algorithm>

SColorTaskWindows GetColorTaskWindows(CVelantrixDoc& doc)
{
    CTaskParamsWhiteBalance p;
    doc.m_taskWhiteBalance.SnapshotParams(&p);
    SColorTaskWindows s;
    // The levels take black point, white point, gamma and the reserved value, in that order.
    s.levels = { p.m_nBlackPoint, p.m_nWhitePoint, p.m_nGamma, p.m_nReserved };
    // Index 0 of each white balance pair holds the main setting and index 1 the highlight setting,
    // the same index the window's edited slot uses.
    s.whiteBalance.nTemperature[0] = p.m_nTemperature;
    s.whiteBalance.nTemperature[1] = p.m_nHighlightTemperature;
    s.whiteBalance.nTint[0] = p.m_nTint;
    s.whiteBalance.nTint[1] = p.m_nHighlightTint;
    std::copy(p.m_NeutralColor, p.m_NeutralColor + 3, s.whiteBalance.color[0]);
    std::copy(p.m_HighlightNeutralColor, p.m_HighlightNeutralColor + 3, s.whiteBalance.color[1]);
    for (int c = 0; c < 4; ++c) {
        s.curves[c] = p.m_Curves[c];
        s.nCurveGamma[c] = p.m_nCurveGamma[c];
    }
    s.bEnabled = p.m_bEnabled;
    return s;
}
