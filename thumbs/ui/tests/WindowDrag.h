#pragma once
// A drag of files brought over a top-level window as the window system
// brings it: enter, move and drop go to the native window, which routes
// them to the widget under the point (and on to the widgets above it that
// take drops), so a test sees what a user's drag would do there.
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QToolTip>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <string>

// What the pointer showed over the point before the drop, and how the drop
// was answered.
struct SDragAnswer {
    bool bShownTaken = false;
    Qt::DropAction action = Qt::IgnoreAction;
    bool bDropTaken = false;
    Qt::DropAction dropAction = Qt::IgnoreAction;
};

// How a drag ends: dropped, or still over the window (LeaveWindow ends it).
enum class EDragEnd { Drop, Stay };

// What a file manager offers.
inline constexpr Qt::DropActions kFileManagerActions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

// Brings the data over the point of the top-level window (its coordinates)
// and lets it go there, as the window system does: enter and move go to the
// native window, the action the enter accepted carried into the move; then
// the drop, or the end asked for. The modifiers choose the action the drag
// proposes (Shift: a move).
inline SDragAnswer DragOnWindow(QWidget& window, QPoint point, const QMimeData& data, EDragEnd end = EDragEnd::Drop,
    Qt::DropActions actions = kFileManagerActions, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWindow* pWindow = window.windowHandle();
    SDragAnswer answer;
    if (pWindow == nullptr) {
        ADD_FAILURE() << "the window has no native window";
        return answer;
    }
    QDragEnterEvent enter(point, actions, &data, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(pWindow, &enter);
    QDragMoveEvent move(point, actions, &data, Qt::LeftButton, modifiers);
    if (enter.isAccepted() && enter.dropAction() != Qt::IgnoreAction) {
        move.setDropAction(enter.dropAction());
        move.accept();
    }
    QCoreApplication::sendEvent(pWindow, &move);
    answer.bShownTaken = move.isAccepted() && move.dropAction() != Qt::IgnoreAction;
    answer.action = answer.bShownTaken ? move.dropAction() : Qt::IgnoreAction;
    if (end != EDragEnd::Drop)
        return answer;
    QDropEvent drop(point, actions, &data, Qt::NoButton, modifiers);
    QCoreApplication::sendEvent(pWindow, &drop);
    answer.bDropTaken = drop.isAccepted();
    answer.dropAction = drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    return answer;
}

// The drag already over the window moves on to the point (the window's
// coordinates); what the pointer shows there.
inline SDragAnswer MoveDragOnWindow(QWidget& window, QPoint point, const QMimeData& data,
    Qt::DropActions actions = kFileManagerActions, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    SDragAnswer answer;
    QDragMoveEvent move(point, actions, &data, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(window.windowHandle(), &move);
    answer.bShownTaken = move.isAccepted() && move.dropAction() != Qt::IgnoreAction;
    answer.action = answer.bShownTaken ? move.dropAction() : Qt::IgnoreAction;
    return answer;
}

// The tool tip on show, or null.
inline QWidget* ShownToolTip()
{
    for (QWidget* pWidget : QApplication::topLevelWidgets()) {
        if (pWidget->inherits("QTipLabel") && pWidget->isVisible())
            return pWidget;
    }
    return nullptr;
}

// The drag over the window goes out of it.
inline void LeaveWindow(QWidget& window)
{
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(window.windowHandle(), &leave);
}

// The point of the widget's middle in its top-level window.
inline QPoint MiddleOf(const QWidget& widget)
{
    return widget.mapTo(widget.window(), widget.rect().center());
}

// The refusal on show beside the pointer at the point (the window's
// coordinates) goes along with the drag as it moves in steps around it: at
// each step it stands where it stood beside the pointer at the first. Where
// the screen does not hold the tip at every step (the tip turns at its
// edges), only that it stays shown is checked. True when the places were.
inline bool ExpectToolTipFollowsDrag(QWidget& window, QPoint point, const QMimeData& data)
{
    QWidget* pTip = nullptr;
    if (!WaitFor([&] { return (pTip = ShownToolTip()) != nullptr; }, 5000)) {
        ADD_FAILURE() << "no text beside the pointer";
        return false;
    }
    const QPoint steps[] = { QPoint(-24, -18), QPoint(-48, -36), QPoint(24, 18), QPoint(0, 0) };
    const QRect screen = window.screen()->geometry();
    const QRect tipRoom = screen.adjusted(0, 0, -(pTip->width() + 80), -(pTip->height() + 80));
    bool bRoom = true;
    for (const QPoint& step : steps)
        bRoom = bRoom && tipRoom.contains(window.mapToGlobal(point + step));
    const QPoint offset = pTip->pos() - window.mapToGlobal(point);
    if (bRoom) {
        EXPECT_LE(offset.manhattanLength(), 80) << "beside the pointer";
    }
    for (const QPoint& step : steps) {
        MoveDragOnWindow(window, point + step, data);
        const QPoint pointer = window.mapToGlobal(point + step);
        EXPECT_TRUE(WaitFor(
            [&] {
                QWidget* pShown = ShownToolTip();
                return pShown != nullptr && (!bRoom || pShown->pos() - pointer == offset);
            },
            5000))
            << "the text follows the pointer to " << pointer.x() << "," << pointer.y();
    }
    return bRoom;
}

// A drag over a list that refuses it shows the forbidden pointer and the
// reason beside it (on xcb the screen is kept as strScreenshot); the drag
// goes away with its text.
inline void ExpectRefusedDrag(QWidget& window, QPoint point, const QMimeData& data, const std::string& strText,
    const std::string& strScreenshot = std::string())
{
    const SDragAnswer shown = DragOnWindow(window, point, data, EDragEnd::Stay);
    EXPECT_FALSE(shown.bShownTaken);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text().toStdString(), strText) << "beside the pointer";
    ExpectToolTipFollowsDrag(window, point, data);
    if (!strScreenshot.empty() && QGuiApplication::platformName() == QLatin1String("xcb")) {
        QTest::qWait(100);
        const QRect area = window.frameGeometry().adjusted(0, 0, 0, 80);
        window.screen()
            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .save(QString::fromStdString(ScreenshotPath(strScreenshot)));
    }
    LeaveWindow(window);
    EXPECT_TRUE(WaitFor([] { return !QToolTip::isVisible(); }, 5000)) << "the text goes with the drag";
}
