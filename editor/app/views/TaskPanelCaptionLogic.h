#pragma once
// What the keyboard does on a group caption of the processing panel. A
// caption has two parts that take the focus in turn: the caption itself,
// which opens and closes its group, and the task's check box at its right
// end (where one is drawn), which switches the task. The mouse works on the
// same parts; both end in the same two actions.

#include <Qt>

#include <cstdint>

enum class ECaptionPart {
    Caption,
    CheckBox,
};

enum class ECaptionAction {
    None,
    // Opens a closed group, closes an open one.
    OpenOrClose,
    // Asks the editing frame to switch the group's task on or off.
    SwitchTask,
};

// The action of a key pressed on the part: Space or Enter on the caption,
// Space on the check box (as on any check box); keypad keys are the same
// keys; with another modifier no key of the caption's.
ECaptionAction CaptionKeyAction(ECaptionPart part, int nKey, Qt::KeyboardModifiers modifiers);

// Whether a group's caption draws its check box (and the box takes the
// focus): the group has the check-box flag and its state lacks the
// no-check-box bit.
bool CaptionShowsCheckBox(bool bCheckBoxFlag, uint32_t nItemData);
// Whether the box shows a check mark (the task is on).
bool CaptionIsChecked(uint32_t nItemData);

// What a screen reader says a part does (its accessible description).
const char* CaptionPartHelp(ECaptionPart part);

// Lets a key press act once. The same press can arrive twice: an
// accessibility bridge that listens to the keyboard holds each key event
// and posts a copy of it again, and the copy may follow the original.
// A press acts when its key is not already down; the key is down from the
// press that acted until its release. Auto-repeated presses never act (a
// held Space does not flap the group open and shut).
class CKeyPressOnce {
public:
    // A key press (or its copy): true when it acts.
    bool OnPress(int nKey, bool bAutoRepeat);
    void OnRelease(int nKey, bool bAutoRepeat);
    // The focus left: a release may go elsewhere, so no key stays down.
    void Reset() { m_nDown = 0; }

private:
    int m_nDown = 0;
};
