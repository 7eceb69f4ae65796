/*
 * Builds a key's portable text from a key event and uses it to look up a key table's command,
 * claiming the key only when that command can run now.
 */
#include "browser/ui/KeyText.h"

#include <QKeyEvent>
#include <QKeySequence>

std::string KeyTextOf(const QKeyEvent& event)
{
    int nKey = event.key();
    switch (nKey) {
    case Qt::Key_unknown:
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
        return std::string();
    case Qt::Key_Enter:
        nKey = Qt::Key_Return;
        break;
    default:
        break;
    }
    // Only these four modifiers are kept, so the keypad flag never reaches the text.
    const Qt::KeyboardModifiers modifiers
        = event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    return QKeySequence(QKeyCombination(modifiers, static_cast<Qt::Key>(nKey)))
        .toString(QKeySequence::PortableText)
        .toStdString();
}

bool CKeyTableFilter::Filter(QEvent* pEvent)
{
    const QEvent::Type eType = pEvent->type();
    if (eType != QEvent::ShortcutOverride && eType != QEvent::KeyPress)
        return false;
    const int32_t nId = FindKeyCommand(m_table, KeyTextOf(*static_cast<QKeyEvent*>(pEvent)));
    // An id of 0 means no binding. Such keys, unhandled commands and commands that cannot run now
    // pass on.
    if (nId == 0 || IsUnhandledKeyCommand(nId) || !m_pfnCanRun(nId))
        return false;
    // Accepting the ShortcutOverride keeps window shortcuts off the key. The command itself runs
    // only on the KeyPress.
    pEvent->accept();
    if (eType == QEvent::KeyPress)
        m_pfnRun(nId);
    return true;
}
