#pragma once
// The keys of the command table as Qt key sequences.
#include <QKeySequence>

#include <cstdint>
#include <string>

class QKeyEvent;

// The key sequence of a key written as the command table writes it.
QKeySequence KeySequenceOf(const std::string& strKey);
// The command the key of the event runs in the keyboard table; 0 when none.
int32_t FindKeyCommand(int32_t nTableId, const QKeyEvent& event);
// Whether the key is Undo or Redo: a key of the editing frame's Undo or
// Redo command, or the platform's undo or redo key, which a text box would
// otherwise take for an undo of its own text.
bool IsUndoRedoKey(const QKeyEvent& event);
