// Which keys a focused control keeps from the window's shortcuts.
#include "editor/app/commands/ControlKeys.h"

#include <gtest/gtest.h>

namespace {

TEST(ControlKeys, AFocusedControlKeepsOnlyTheKeysItUses)
{
    struct SCase {
        EFocusedControl control;
        int nKey;
        Qt::KeyboardModifiers modifiers;
        bool bKept;
    };
    const SCase cases[] = {
        // Space switches a check box or presses a button; with Ctrl it is
        // no key of theirs.
        { EFocusedControl::Button, Qt::Key_Space, Qt::NoModifier, true },
        { EFocusedControl::Button, Qt::Key_Space, Qt::ControlModifier, false },
        { EFocusedControl::Button, Qt::Key_Z, Qt::ControlModifier, false },
        { EFocusedControl::Button, Qt::Key_F11, Qt::NoModifier, false },
        { EFocusedControl::Slider, Qt::Key_Left, Qt::NoModifier, true },
        { EFocusedControl::Slider, Qt::Key_PageDown, Qt::KeypadModifier, true },
        { EFocusedControl::Slider, Qt::Key_Space, Qt::NoModifier, false },
        { EFocusedControl::ChoiceList, Qt::Key_Space, Qt::NoModifier, true },
        { EFocusedControl::ChoiceList, Qt::Key_Down, Qt::NoModifier, true },
        { EFocusedControl::ChoiceList, Qt::Key_Y, Qt::ControlModifier, false },
        // The image view and the lists leave Space to "Adjust to window".
        { EFocusedControl::Other, Qt::Key_Space, Qt::NoModifier, false },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.control) << " key " << c.nKey << " modifiers "
                                        << c.modifiers.toInt());
        EXPECT_EQ(FocusedControlUsesKey(c.control, c.nKey, c.modifiers), c.bKept);
    }
}

} // namespace
