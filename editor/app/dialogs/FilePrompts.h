#pragma once
// The program's file prompts (open and save dialogs) and the wait cursor.
// Every prompt goes through PromptForFiles, so tests answer prompts with a
// handler of their own instead of a dialog.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// One entry of a dialog's filter list: its name and its patterns ("*.jpg").
struct SFileFilter {
    std::string strName;
    std::vector<std::string> patterns;
};

struct SFilePrompt {
    // A save dialog (one file, which need not exist) instead of an open one.
    bool bSave = false;
    // Open: several files may be chosen.
    bool bMultiple = false;
    // Open: every chosen file must exist.
    bool bMustExist = true;
    // Save: ask before the file the save will write (SavePathOfPrompt), when
    // it exists, is replaced; No shows the prompt again.
    bool bOverwritePrompt = false;
    std::string strTitle;
    std::vector<SFileFilter> filters;
    // Save: the type's extension (without its dot), given to the chosen name
    // unless that already ends in it or in another one the filters list.
    std::string strDefaultExt;
    std::filesystem::path initialFolder;
    std::string strInitialName;
};

using FilePromptHandler = std::function<bool(const SFilePrompt&, std::vector<std::filesystem::path>&)>;

// Asks for files; true when the user confirmed, with the chosen paths
// appended to paths (a save: the one file it will write, SavePathOfPrompt).
// Without a handler a Qt file dialog is shown; without a widget
// application, or on the offscreen platform where nobody could answer it,
// the prompt counts as cancelled.
bool PromptForFiles(const SFilePrompt& prompt, std::vector<std::filesystem::path>& paths);
// Replaces the dialog (tests); an empty handler restores it.
void SetFilePromptHandler(FilePromptHandler handler);
// The dialog itself, modal over the main window, on any platform: tests
// that answer it as a user does install it as the handler, so that it shows
// on the offscreen platform too. A save dialog asks nothing itself and gives
// the name as confirmed: PromptForFiles completes and asks.
bool ShowFileDialog(const SFilePrompt& prompt, std::vector<std::filesystem::path>& paths);

// The file a save prompt's confirmed name writes: the name with the type's
// extension exactly once (NameWithTypeExtension), the extensions being the
// prompt's default one, then those of its filters' "*.ext" patterns.
std::filesystem::path SavePathOfPrompt(const SFilePrompt& prompt, const std::filesystem::path& chosen);

// The dialog's filter text of one entry: "Name (*.a *.b)".
std::string FormatFileFilter(const SFileFilter& filter);

// Shows the wait cursor while it lives (nothing without a GUI application).
// Window thread only.
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

private:
    bool m_bShown = false;
};
