// The keys of a processing panel caption and its check box, and a key press
// that must act once however often it arrives.
#include "editor/app/views/TaskPanelCaptionLogic.h"
#include "editor/app/views/PanelStates.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(TaskPanelCaptionKeys, TheCaptionOpensOnSpaceOrEnterAndTheBoxSwitchesOnSpace)
{
    struct SCase {
        ECaptionPart part;
        int nKey;
        Qt::KeyboardModifiers modifiers;
        ECaptionAction action;
    };
    const SCase cases[] = {
        { ECaptionPart::Caption, Qt::Key_Space, Qt::NoModifier, ECaptionAction::OpenOrClose },
        { ECaptionPart::Caption, Qt::Key_Return, Qt::NoModifier, ECaptionAction::OpenOrClose },
        { ECaptionPart::Caption, Qt::Key_Enter, Qt::KeypadModifier, ECaptionAction::OpenOrClose },
        // With a modifier the key is the window's (Ctrl+Enter and the like).
        { ECaptionPart::Caption, Qt::Key_Space, Qt::ControlModifier, ECaptionAction::None },
        { ECaptionPart::Caption, Qt::Key_Return, Qt::ShiftModifier, ECaptionAction::None },
        { ECaptionPart::Caption, Qt::Key_Tab, Qt::NoModifier, ECaptionAction::None },
        { ECaptionPart::Caption, Qt::Key_Right, Qt::NoModifier, ECaptionAction::None },
        { ECaptionPart::CheckBox, Qt::Key_Space, Qt::NoModifier, ECaptionAction::SwitchTask },
        // Enter on a check box does nothing, as on any check box.
        { ECaptionPart::CheckBox, Qt::Key_Return, Qt::NoModifier, ECaptionAction::None },
        { ECaptionPart::CheckBox, Qt::Key_Space, Qt::AltModifier, ECaptionAction::None },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "part " << static_cast<int>(c.part) << " key " << c.nKey << " modifiers "
                                        << c.modifiers.toInt());
        EXPECT_EQ(CaptionKeyAction(c.part, c.nKey, c.modifiers), c.action);
    }
    // A screen reader says what each part's key does.
    EXPECT_STRNE(CaptionPartHelp(ECaptionPart::Caption), "");
    EXPECT_STRNE(CaptionPartHelp(ECaptionPart::CheckBox), "");
    EXPECT_STRNE(CaptionPartHelp(ECaptionPart::Caption), CaptionPartHelp(ECaptionPart::CheckBox));
}

TEST(TaskPanelCaptionKeys, TheBoxIsShownAndCheckedByTheGroupsState)
{
    // "Image" and "Image Fusion" carry the flag but no box (states 4 and 6).
    EXPECT_FALSE(CaptionShowsCheckBox(true, kGroupStateNoCheckBox));
    EXPECT_FALSE(CaptionShowsCheckBox(true, kGroupStateNoCheckBox | kGroupStateNeutral));
    EXPECT_FALSE(CaptionShowsCheckBox(false, kGroupStateEnabled));
    EXPECT_TRUE(CaptionShowsCheckBox(true, 0));
    EXPECT_TRUE(CaptionShowsCheckBox(true, kGroupStateNeutral | kGroupStateEnabled));
    EXPECT_TRUE(CaptionIsChecked(kGroupStateEnabled | kGroupStateNeutral));
    EXPECT_FALSE(CaptionIsChecked(kGroupStateNeutral));
}

TEST(TaskPanelCaptionKeys, APressActsOnceHoweverOftenItArrives)
{
    struct SEvent {
        bool bPress;
        int nKey;
        bool bAutoRepeat;
        bool bActs; // presses only
    };
    struct SCase {
        const char* pszName;
        std::vector<SEvent> events;
    };
    const SCase cases[] = {
        { "a press and its release", { { true, Qt::Key_Space, false, true }, { false, Qt::Key_Space, false, false } } },
        // A bridge posts the press again before the release (or the
        // release's copy) arrives.
        { "a press that arrives twice",
            { { true, Qt::Key_Space, false, true }, { true, Qt::Key_Space, false, false },
                { false, Qt::Key_Space, false, false }, { false, Qt::Key_Space, false, false } } },
        // A bridge that held the original delivers only its copies.
        { "two presses, each as its copy",
            { { true, Qt::Key_Space, false, true }, { false, Qt::Key_Space, false, false },
                { true, Qt::Key_Space, false, true }, { false, Qt::Key_Space, false, false } } },
        { "a held key",
            { { true, Qt::Key_Return, false, true }, { false, Qt::Key_Return, true, false },
                { true, Qt::Key_Return, true, false }, { false, Qt::Key_Return, false, false },
                { true, Qt::Key_Return, false, true } } },
        { "another key while one is down",
            { { true, Qt::Key_Space, false, true }, { true, Qt::Key_Return, false, true },
                { false, Qt::Key_Return, false, false }, { true, Qt::Key_Return, false, true } } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CKeyPressOnce once;
        for (size_t i = 0; i < c.events.size(); ++i) {
            const SEvent& e = c.events[i];
            if (e.bPress)
                EXPECT_EQ(once.OnPress(e.nKey, e.bAutoRepeat), e.bActs) << "event " << i;
            else
                once.OnRelease(e.nKey, e.bAutoRepeat);
        }
    }
    // A release lost to another widget does not keep the key down once the
    // focus has moved.
    CKeyPressOnce once;
    EXPECT_TRUE(once.OnPress(Qt::Key_Space, false));
    once.Reset();
    EXPECT_TRUE(once.OnPress(Qt::Key_Space, false));
}

} // namespace
