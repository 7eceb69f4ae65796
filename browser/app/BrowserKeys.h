#pragma once
// The keys of the browser's file views and of its project view, as data:
// each key (in Qt's portable key text, Return standing for both Enter keys)
// with the command it runs. The windows look a pressed key up here while
// one of those views has the keyboard; an edit box (a label being renamed,
// the find box) gets its keys as usual.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

struct SKeyBinding {
    std::string_view key;
    int32_t nCommand;
};

// The folder thumbnails' and the file list's keys: tried against the view
// that has the focus, then the frame.
std::span<const SKeyBinding> FileViewKeys();
// The project's keys: tried against the project's list.
std::span<const SKeyBinding> ProjectKeys();

// The command of a key in a table; 0 when the key is not in it.
int32_t FindKeyCommand(std::span<const SKeyBinding> table, std::string_view key);

// Framework commands the tables name that the views do not take
// themselves (context help, help topics, next and previous pane, undo):
// their keys go on as usual, so F1 reaches the window's "Help Topic" and
// F6 and Shift+F6 the window's move to the next and the previous pane.
bool IsUnhandledKeyCommand(int32_t nId);

// The pane that F6 (bNext) or Shift+F6 (not bNext) gives the keyboard to,
// of nPanes in the window's order: the next (previous) shown one after
// nCurrent, round the end, so that the keys go round every shown pane; from
// outside every pane (nCurrent -1) the first (last) shown one. nCurrent
// itself when no other is shown; -1 when none is.
int NextPane(int nPanes, const std::function<bool(int)>& pfnShown, int nCurrent, bool bNext);
