/*
 * Answers whether the focused control's kind claims a key: only keys pressed without modifiers
 * count, and each kind has a fixed list of keys it uses.
 */
#include "editor/app/commands/ControlKeys.h"

namespace {

bool IsOneOf(int nKey, std::initializer_list<int> keys)
{
    for (int n : keys)
        if (n == nKey)
            return true;
    return false;
}

} // namespace

bool FocusedControlUsesKey(EFocusedControl control, int nKey, Qt::KeyboardModifiers modifiers)
{
    // The keypad's keys are the same keys.
    modifiers &= ~Qt::KeypadModifier;
    // Any modifier left after dropping the keypad flag means no control claims the key, so
    // Shift+Space on a focused button goes to the window's shortcuts.
    if (modifiers != Qt::NoModifier)
        return false;
    switch (control) {
    case EFocusedControl::Button:
        return nKey == Qt::Key_Space;
    case EFocusedControl::Slider:
        return IsOneOf(nKey,
            { Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home,
                Qt::Key_End });
    case EFocusedControl::ChoiceList:
        return IsOneOf(nKey,
            { Qt::Key_Space, Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End,
                Qt::Key_F4 });
    case EFocusedControl::Other:
        break;
    }
    return false;
}
