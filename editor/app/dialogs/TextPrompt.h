#pragma once
// A one-line text prompt (the name of a new preset). Tests answer it with a
// handler of their own instead of a dialog.

#include <functional>
#include <string>

// Asks for a line of text under the title with the label before the field,
// which starts with strText; true when confirmed, with the text in strText.
// Without a handler a Qt dialog is shown (ShowTextDialog); without a widget
// application, or on the offscreen platform where nobody could answer it,
// the prompt counts as cancelled.
bool PromptForText(const std::string& strTitle, const std::string& strLabel, std::string& strText);

using TextPromptHandler
    = std::function<bool(const std::string& strTitle, const std::string& strLabel, std::string& strText)>;
// Replaces the dialog (tests); an empty handler restores it.
void SetTextPromptHandler(TextPromptHandler handler);

// The dialog itself ("TextPrompt", its field "TextPromptEdit"), modal over
// the main window, on any platform: tests that answer it as a user does
// install it as the handler, so that it shows on the offscreen platform too.
bool ShowTextDialog(const std::string& strTitle, const std::string& strLabel, std::string& strText);
