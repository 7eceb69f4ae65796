/*
 * Decides keyboard handling for a task panel's group caption: which key on which part triggers
 * which action, and whether the caption shows a check box and how it is checked, read from
 * item-data flags. It also gives help text for each part. CKeyPressOnce remembers the key being
 * held so that a key acts once per physical press.
 */
#include "editor/app/views/TaskPanelCaptionLogic.h"

#include "editor/app/views/PanelStates.h"

ECaptionAction CaptionKeyAction(ECaptionPart part, int nKey, Qt::KeyboardModifiers modifiers)
{
    // Keypad Enter still counts, since only the keypad modifier is masked out. Shift or Ctrl, for
    // example, gives no action.
    if ((modifiers & ~Qt::KeypadModifier) != Qt::NoModifier)
        return ECaptionAction::None;
    switch (part) {
    case ECaptionPart::Caption:
        return nKey == Qt::Key_Space || nKey == Qt::Key_Return || nKey == Qt::Key_Enter ? ECaptionAction::OpenOrClose
                                                                                        : ECaptionAction::None;
    case ECaptionPart::CheckBox:
        return nKey == Qt::Key_Space ? ECaptionAction::SwitchTask : ECaptionAction::None;
    }
    return ECaptionAction::None;
}

bool CaptionShowsCheckBox(bool bCheckBoxFlag, uint32_t nItemData)
{
    return bCheckBoxFlag && (nItemData & kGroupStateNoCheckBox) == 0;
}

bool CaptionIsChecked(uint32_t nItemData)
{
    return (nItemData & kGroupStateEnabled) != 0;
}

const char* CaptionPartHelp(ECaptionPart part)
{
    return part == ECaptionPart::Caption ? "Space or Enter opens or closes the group"
                                         : "Space switches the task on or off";
}

bool CKeyPressOnce::OnPress(int nKey, bool bAutoRepeat)
{
    // Auto-repeats and a second press of the held key are ignored. A different key replaces the
    // held one.
    if (bAutoRepeat || nKey == m_nDown)
        return false;
    m_nDown = nKey;
    return true;
}

void CKeyPressOnce::OnRelease(int nKey, bool bAutoRepeat)
{
    if (!bAutoRepeat && nKey == m_nDown)
        m_nDown = 0;
}
