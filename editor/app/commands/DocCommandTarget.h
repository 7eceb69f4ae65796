#pragma once
// The project document's commands on the command route: undo and redo, the
// settings files, neutral settings, the switches of the merge and load
// tasks, saving the project, removing its images, the 3D LUT and watermark
// file choices and the 3D LUT preset commands, and the group toolbars'
// presets, rotation, white-balance and watermark commands. Each id runs the
// document's own method; the states come from the document.

#include "editor/app/commands/CommandRouting.h"
#include "editor/app/document/TaskPresetCommands.h"

#include <functional>

class CVelantrixDoc;

class CDocCommandTarget : public ICommandTarget {
public:
    explicit CDocCommandTarget(CVelantrixDoc& doc)
        : m_doc(doc)
    {
    }

    bool OnCommand(int32_t nId) override;
    bool OnUpdateCommand(CCmdUI& ui) override;

    // "Neutral settings": processing stops, every adjustment is reset, and
    // when that changed anything processing restarts (change code 0) from
    // the first task of the new undo entry.
    void OnNeutralSettings();

    // What the frame adds to a group toolbar command: the white balance
    // window's slot and the view's crop corners. Empty: slot 0, no view.
    std::function<STaskCommandContext()> m_pfnContext;

private:
    CVelantrixDoc& m_doc;
};
