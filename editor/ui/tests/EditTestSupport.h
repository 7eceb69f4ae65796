#pragma once
// Typing into an edit as a keyboard does, and a picture of a window with the
// tool tip it shows, for the tests of edits that refuse what is typed.

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QTest>
#include <QWidget>

// Types the text key by key; letters beyond ASCII come as key presses
// carrying their text (QTest's own keyClicks takes ASCII only).
inline void TypeText(QWidget* pWidget, const QString& strText)
{
    for (const QChar ch : strText) {
        if (ch.unicode() < 0x80)
            QTest::keyClick(pWidget, static_cast<char>(ch.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, pWidget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// The window as grabbed, with the visible tool tip drawn where it stands on
// the screen (the picture grows to hold it).
inline QImage GrabWithToolTip(QWidget* pWindow)
{
    const QPixmap window = pWindow->grab();
    QWidget* pTip = nullptr;
    for (QWidget* pTop : QApplication::topLevelWidgets())
        if (pTop->inherits("QTipLabel") && pTop->isVisible())
            pTip = pTop;
    if (pTip == nullptr)
        return window.toImage();
    const QRect tip(pWindow->mapFromGlobal(pTip->pos()), pTip->size());
    const QRect all = QRect(QPoint(0, 0), window.size()).united(tip);
    QImage shot(all.size(), QImage::Format_RGB32);
    shot.fill(Qt::black);
    QPainter painter(&shot);
    painter.drawPixmap(-all.topLeft(), window);
    painter.drawPixmap(tip.topLeft() - all.topLeft(), pTip->grab());
    return shot;
}
