#pragma once
// The program's message boxes: every box of the program and of the image
// library is shown with the program's title and an icon chosen from the box
// type; errors are shown by text or by string id. The busy indicator of the
// main window is told when background work ends.

#include "image/core/AppServices.h"
#include "platform/Messages.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

enum class MessageIcon : int32_t { Information, Question, Warning, Error };

// How a box of the given type looks.
struct SMessageBoxLayout {
    // Shown as the program's task dialog (OK; OK, Cancel; Yes, No, Cancel;
    // Yes, No; Retry, Cancel); any other type is a standard box with its
    // own buttons.
    bool bTaskDialog = false;
    // Button ids in order (IDOK, IDCANCEL, ...).
    std::vector<int32_t> buttons;
    // From the icon bits: MB_ICONERROR error, MB_ICONQUESTION question,
    // MB_ICONWARNING warning, anything else information. Without icon bits
    // MB_OK takes information and every other type question.
    MessageIcon icon = MessageIcon::Information;
};
SMessageBoxLayout DescribeMessageBox(uint32_t nType);

// Shows the box modally over the owner (none: a box of its own) with the
// program's title and the text as its main instruction (plain text); the id
// of the button pressed (the Cancel, else the last, button when the box was
// closed otherwise).
int32_t DoMessageBox(QWidget* pOwner, const std::string& strText, uint32_t nType);

// The main window that boxes and popups belong to (null: none yet). Only
// the window thread sets and reads it.
void SetMessageOwner(QWidget* pMainWindow);
QWidget* GetMessageOwner();

// The boxes of the image library and the tasks (install as
// g_app.pMessageBoxes): DoMessageBox over the main window.
class CMessageBoxes : public IMessageBoxes {
public:
    int32_t MessageBox(const std::string& strText, uint32_t nType) override;
};

// Shows the text of the string id in an error box with an OK button and
// returns the button pressed; shows nothing and returns 0 when the id has
// no text.
int32_t ShowErrorMessageId(uint32_t nId);

// Where the end of background work is announced (the main window; held
// weakly, so a closed window is never posted to). Any thread may post.
void SetBusyEndTarget(std::weak_ptr<IMessageTarget> pTarget);
// Posts WM_THUMB_BUSY with wParam 0 to that target when it still exists.
void PostBusyEnd();
