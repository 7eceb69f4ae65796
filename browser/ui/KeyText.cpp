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
    const std::string strKey = KeyTextOf(*static_cast<QKeyEvent*>(pEvent));
    if (eType == QEvent::KeyPress && !m_strTaken.empty()) {
        const bool bTaken = strKey == m_strTaken;
        m_strTaken.clear();
        if (bTaken) {
            pEvent->accept();
            return true;
        }
    }
    const int32_t nId = FindKeyCommand(m_table, strKey);
    if (eType == QEvent::ShortcutOverride)
        m_strTaken.clear();
    if (nId == 0 || IsUnhandledKeyCommand(nId) || !m_pfnRun(nId))
        return false;
    if (eType == QEvent::ShortcutOverride)
        m_strTaken = strKey;
    pEvent->accept();
    return true;
}
