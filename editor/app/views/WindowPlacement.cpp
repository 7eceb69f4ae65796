/*
 * Picks how the main window starts: a saved placement is restored as is; otherwise it opens
 * maximised, with a centred normal geometry covering part of the available area.
 */
#include "editor/app/views/WindowPlacement.h"

SWindowStart ChooseWindowStart(bool bHasSaved, const QRect& available)
{
    SWindowStart start;
    if (bHasSaved) {
        start.bRestoreSaved = true;
        return start;
    }
    start.bMaximized = true;
    if (available.isEmpty())
        return start;
    // Integer percent: 1920 x 1040 gives 1728 x 936.
    const int nWidth = available.width() * kFirstStartCoverPercent / 100;
    const int nHeight = available.height() * kFirstStartCoverPercent / 100;
    start.normal = QRect(0, 0, nWidth, nHeight);
    start.normal.moveCenter(available.center());
    return start;
}
