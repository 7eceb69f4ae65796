#pragma once
// The keys a focused control uses itself. The window's shortcuts (Space
// fits the image, for one) leave these keys to the control that has the
// focus, so that Space switches the focused check box, arrows move the
// focused slider, and so on.

#include <Qt>

// What kind of control has the focus.
enum class EFocusedControl {
    Other,
    // A push button, tool button, check box or radio button.
    Button,
    Slider,
    // A drop-down list the user cannot type into.
    ChoiceList,
};

// Whether the control uses the key (with exactly these modifiers) itself.
bool FocusedControlUsesKey(EFocusedControl control, int nKey, Qt::KeyboardModifiers modifiers);
