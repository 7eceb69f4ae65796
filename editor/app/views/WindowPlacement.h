#pragma once
// Where the main window opens. A saved placement ("Settings"/"Window
// Position") is restored as it was saved. Without one (a first start, or a
// value that cannot be read) the window opens maximised on the screen's
// available area, as desktop editors do; its normal geometry, the one a
// restore goes back to, fills most of that area and is centred on it, so
// that a desktop without a window manager to carry out the maximised state
// still shows a large window.

#include <QRect>

struct SWindowStart {
    // Restore the saved placement; the other fields are then unused.
    bool bRestoreSaved = false;
    // The normal geometry (empty: keep the window's own size).
    QRect normal;
    bool bMaximized = false;
};

// The share of the available area's width and height, in percent, that the
// normal geometry of a first start takes.
inline constexpr int kFirstStartCoverPercent = 90;

// The start of a main window that has (bHasSaved) or lacks a readable saved
// placement, on a screen whose available area (without panels and docks) is
// available; an empty area (no screen known) keeps the window's size.
SWindowStart ChooseWindowStart(bool bHasSaved, const QRect& available);
