#pragma once
// Key events as an accessibility bridge with a listening client (a screen
// reader, an on-screen keyboard) delivers them: the bridge takes each key
// press and release the window system sends, holds it while the client
// looks at it, and then posts a copy to the same receiver. The copy is not
// spontaneous, so Qt gives a copied press a shortcut check of its own
// before the press.
//
// While one of these lives, every spontaneous key event of the application
// takes that way: it plays the bridge, and the copies arrive with the next
// posted events. Where the real bridge runs (the test command starts the
// system's accessibility bus and a listening client, and names the bridge
// in VX_TEST_ACCESSIBILITY_BRIDGE), it only counts the copies the real one
// posts, which arrive once the client has answered.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QObject>

#include <cstdlib>
#include <cstring>

class CRepostingKeyBridge : public QObject {
public:
    CRepostingKeyBridge()
        : m_bReal(IsRealBridgeOn())
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~CRepostingKeyBridge() override { QCoreApplication::instance()->removeEventFilter(this); }

    // The system's bridge is on for this run, with a listening client.
    static bool IsRealBridgeOn()
    {
        const char* pszBridge = std::getenv("VX_TEST_ACCESSIBILITY_BRIDGE");
        return pszBridge != nullptr && std::strcmp(pszBridge, "atspi") == 0;
    }
    // Copies of presses posted (by this one) or delivered (by the real
    // bridge), modifier keys pressed alone not counted.
    int PostedPresses() const { return m_nPostedPresses; }

protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override
    {
        const QEvent::Type eType = pEvent->type();
        if (eType != QEvent::KeyPress && eType != QEvent::KeyRelease)
            return false;
        const auto& key = static_cast<const QKeyEvent&>(*pEvent);
        const bool bCounted = eType == QEvent::KeyPress && !IsModifierKey(key.key());
        if (m_bReal) {
            if (bCounted && !pEvent->spontaneous())
                ++m_nPostedPresses;
            return false;
        }
        if (!pEvent->spontaneous())
            return false;
        QCoreApplication::postEvent(pObject,
            new QKeyEvent(eType, key.key(), key.modifiers(), key.nativeScanCode(), key.nativeVirtualKey(),
                key.nativeModifiers(), key.text(), key.isAutoRepeat(), key.count()));
        if (bCounted)
            ++m_nPostedPresses;
        return true;
    }

private:
    static bool IsModifierKey(int nKey)
    {
        return nKey == Qt::Key_Shift || nKey == Qt::Key_Control || nKey == Qt::Key_Alt || nKey == Qt::Key_Meta
            || nKey == Qt::Key_AltGr;
    }

    const bool m_bReal;
    int m_nPostedPresses = 0;
};
