// Cursors, grids and handles of the task windows.

#include "editor/ui/tasks/TaskWindowSupport.h"

#include <QPen>

#include <algorithm>

QCursor TaskWindowCursor(ETaskWindowCursor cursor)
{
    switch (cursor) {
    case ETaskWindowCursor::SizeVertical:
        return QCursor(Qt::SizeVerCursor);
    case ETaskWindowCursor::SizeHorizontal:
        return QCursor(Qt::SizeHorCursor);
    case ETaskWindowCursor::SizeAll:
        return QCursor(Qt::SizeAllCursor);
    case ETaskWindowCursor::CurvePoint:
        return QCursor(Qt::PointingHandCursor);
    case ETaskWindowCursor::CurvePlane:
        return QCursor(Qt::CrossCursor);
    case ETaskWindowCursor::Arrow:
    // Arrow, and any value not listed, gets the arrow cursor.
    default:
        return QCursor(Qt::ArrowCursor);
    }
}

void DrawTaskGrid(QPainter& painter, int w, int h, int nRows, int nColumns, const QColor& color)
{
    QPen pen(color);
    pen.setWidth(1);
    pen.setStyle(Qt::DashLine);
    painter.setPen(pen);
    for (int i = 0; i <= nRows; ++i) {
        // nRows and nColumns must be above zero. The last line, at h, is pulled in to h - 1 so it
        // stays inside the picture: h 100 with 4 rows gives 0, 25, 50, 75, 99.
        const int y = std::min(h - 1, h * i / nRows);
        painter.drawLine(0, y, w - 1, y);
    }
    for (int i = 0; i <= nColumns; ++i) {
        const int x = std::min(w - 1, w * i / nColumns);
        painter.drawLine(x, 0, x, h - 1);
    }
}

void DrawTaskHandle(QPainter& painter, int x, int y, const QColor& centre)
{
    // The handle is centred on (x, y): the white square covers x - 2 to x + 2, and the centre
    // covers x - 1 to x + 1.
    painter.fillRect(x - 2, y - 2, 5, 5, Qt::white);
    painter.fillRect(x - 1, y - 1, 3, 3, centre);
}
