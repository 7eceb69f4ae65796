#pragma once
// What the task windows of the processing panel share: the document their
// reports go to, their cursors, and the drag timer.

#include "editor/app/views/TaskWindowDrag.h"

#include <QCursor>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <functional>

class CVelantrixDoc;

// The project document of the frame a window belongs to (null when the
// frame has none); the panel that makes the window gives it.
using DocumentGetter = std::function<CVelantrixDoc*()>;

// The period of the timer that restarts processing during a drag.
constexpr int kTaskWindowTimerMs = static_cast<int>(CWindowDrag::kRestartPeriodMs);

QCursor TaskWindowCursor(ETaskWindowCursor cursor);

// A dashed grid over a w x h picture: nRows + 1 horizontal lines at equal
// steps of the height, nColumns + 1 vertical lines at equal steps of the
// width.
void DrawTaskGrid(QPainter& painter, int w, int h, int nRows, int nColumns, const QColor& color);

// The 5 x 5 handle: white with a 3 x 3 centre of the given colour.
void DrawTaskHandle(QPainter& painter, int x, int y, const QColor& centre);
