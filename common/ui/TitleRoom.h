#pragma once
// Room for a window's whole title. A window manager draws the title in a
// font of its own, often bold and larger than the programs' font, beside the
// window's icon, its buttons (iconify, maximize, close, sometimes more) and
// paddings, and cuts what does not fit; Qt's own allowance (its title-bar
// font and 50 pixels, for message boxes only) falls short of that. Every
// dialog and message box of both programs is made wide enough for its whole
// title with room to spare.

class QDialog;
class QFont;
class QString;

// The least width of a window whose title bar shows the whole title under a
// window manager whose title font is about titleFont: the title in that font
// made bold and a quarter larger, beside six squares as high as a title bar
// of the larger font (the icon, up to four buttons, and the paddings at
// both ends).
int TitleRoomWidth(const QString& strTitle, const QFont& titleFont);

// The font a window manager's title is taken to be about: the larger of
// Qt's title-bar font and the application's font.
QFont SystemTitleFont();

// Widens the dialog to TitleRoomWidth of its title in SystemTitleFont, but
// never beyond the width its screen has; a message box, which fixes its own
// size from its layout when it shows, gets the width through its layout.
// A dialog that is wide enough already is left as it is.
void MakeRoomForTitle(QDialog& dialog);

// From now on every dialog of the application gets MakeRoomForTitle as it
// shows (once its title and contents are set). Call once, with a
// QApplication.
void MakeRoomForDialogTitles();
