/*
 * Turns the command table's key strings into Qt key sequences and matches key events against a
 * table's accelerators. FindKeyCommand builds a sequence from the event's modifiers and key, then
 * compares it with each entry in turn. IsUndoRedoKey checks the platform's standard undo and redo
 * keys first, then the editing frame's table.
 */
#include "editor/ui/frames/CommandKeys.h"

#include "editor/app/commands/CommandTable.h"

#include <QKeyEvent>

QKeySequence KeySequenceOf(const std::string& strKey)
{
    QString strPortable = QString::fromStdString(strKey);
    // The table's key names are rewritten, as plain substring replacements in this order, into the
    // names PortableText parses; for example "Ctrl+Plus" becomes "Ctrl++" before parsing.
    strPortable.replace(QStringLiteral("Enter"), QStringLiteral("Return"));
    strPortable.replace(QStringLiteral("Plus"), QStringLiteral("+"));
    strPortable.replace(QStringLiteral("Minus"), QStringLiteral("-"));
    strPortable.replace(QStringLiteral("Equal"), QStringLiteral("="));
    return QKeySequence::fromString(strPortable, QKeySequence::PortableText);
}

int32_t FindKeyCommand(int32_t nTableId, const QKeyEvent& event)
{
    // Only these four modifiers take part, so flags such as the keypad modifier are dropped and
    // such a key still matches the table's entry.
    Qt::KeyboardModifiers modifiers
        = event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    int nKey = event.key();
    // The keypad's Enter counts as Enter.
    if (nKey == Qt::Key_Enter)
        nKey = Qt::Key_Return;
    const QKeySequence pressed(QKeyCombination(modifiers, static_cast<Qt::Key>(nKey)));
    // Each entry is parsed again on every call, and the first entry whose sequence matches wins.
    for (const SAccelerator& accel : GetAcceleratorTable(nTableId))
        if (KeySequenceOf(accel.strKey) == pressed)
            return accel.nId;
    return 0;
}

bool IsUndoRedoKey(const QKeyEvent& event)
{
    if (event.matches(QKeySequence::Undo) || event.matches(QKeySequence::Redo))
        return true;
    const int32_t nId = FindKeyCommand(IDR_FILES_FRAME, event);
    return nId == ID_EDIT_UNDO || nId == ID_EDIT_REDO;
}
