#pragma once
// A one-line text prompt (the name of a new preset). Tests answer it with a
// handler of their own instead of a dialog.

#include <functional>
#include <string>

// Asks for a line of text under the title with the label before the field,
// which starts with strText; true when confirmed, with the text in strText.
// Without a handler a Qt dialog is shown ("TextPrompt", its field
// "TextPromptEdit"), at least as wide as its title bar needs to show the
// whole title; without a widget application, or on the offscreen platform,
// the prompt counts as cancelled.
bool PromptForText(const std::string& strTitle, const std::string& strLabel, std::string& strText);

using TextPromptHandler = std::function<bool(const std::string& strTitle, std::string& strText)>;
// Replaces the dialog (tests); an empty handler restores it.
void SetTextPromptHandler(TextPromptHandler handler);
