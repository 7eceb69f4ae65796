/*
 * Routes the project document's command ids to the document and reports their enabled and check
 * states. OnCommand runs fixed ids through a switch and hands any other id that IsTaskCommand
 * accepts to ApplyTaskCommand. OnUpdateCommand answers fixed ids directly and reads the rest
 * through ReadTaskCommandFacts and GetTaskCommandState. A false return means this target does not
 * handle the id.
 */
#include "editor/app/commands/DocCommandTarget.h"

#include "editor/app/commands/CommandTable.h"
#include "editor/app/document/CVelantrixDoc.h"

bool CDocCommandTarget::OnCommand(int32_t nId)
{
    switch (nId) {
    case ID_EDIT_UNDO:
        m_doc.OnEditUndo();
        return true;
    case ID_EDIT_REDO:
        m_doc.OnEditRedo();
        return true;
    case ID_FILE_SAVE:
        m_doc.DoFileSave();
        return true;
    case ID_REMOVE_ALL_IMAGES:
        m_doc.OnRemoveAllImages();
        return true;
    case ID_LOAD_PRESET:
        m_doc.OnLoadSettings();
        return true;
    case ID_SAVE_AS_PRESET:
        m_doc.OnSavePreset();
        return true;
    case ID_SAVE_AS_DEFAULTS:
        m_doc.OnSaveAsDefaults();
        return true;
    case ID_NEUTRAL_SETTINGS:
        OnNeutralSettings();
        return true;
    case ID_ALIGN_IMAGES:
        m_doc.OnAlignImages();
        return true;
    case ID_PANORAMA_MODE:
        m_doc.OnPanoramaMode();
        return true;
    case ID_NOISE_REDUCTION:
        m_doc.OnNoiseReduction();
        return true;
    case ID_CA_REDUCTION:
        m_doc.OnCaReduction();
        return true;
    case ID_3DLUT_TEST_IMAGE:
        m_doc.On3DLutTestImage();
        return true;
    case ID_CREATE_3DLUT_PRESET:
        m_doc.OnCreate3DLutPreset();
        return true;
    case ID_BROWSE_3DLUT:
        m_doc.Browse3DLutFile();
        return true;
    case ID_REMOVE_3DLUT:
        m_doc.Remove3DLut();
        return true;
    case ID_BROWSE_WATERMARK:
        m_doc.BrowseWatermarkImage();
        return true;
    case ID_REMOVE_WATERMARK:
        m_doc.RemoveWatermarkImage();
        return true;
    default:
        if (!IsTaskCommand(nId))
            return false;
        // Without a context callback, a default-constructed context is passed: slot 0 and no view.
        ApplyTaskCommand(m_doc, nId, m_pfnContext ? m_pfnContext() : STaskCommandContext());
        return true;
    }
}

bool CDocCommandTarget::OnUpdateCommand(CCmdUI& ui)
{
    // Sets enabled and checked from a document toggle. bRadio chooses a radio mark (panorama mode)
    // over a check mark (align images, noise reduction and CA reduction).
    auto showToggle = [&ui](const CVelantrixDoc::SToggleState& state, bool bRadio) {
        ui.Enable(state.bEnabled);
        if (bRadio)
            ui.SetRadio(state.bChecked);
        else
            ui.SetCheck(state.bChecked ? 1 : 0);
        return true;
    };
    switch (ui.GetId()) {
    case ID_EDIT_UNDO:
        ui.Enable(m_doc.CanUndo());
        return true;
    case ID_EDIT_REDO:
        ui.Enable(m_doc.CanRedo());
        return true;
    case ID_REMOVE_ALL_IMAGES:
        ui.Enable(m_doc.CanRemoveAllImages());
        return true;
    case ID_ALIGN_IMAGES:
        return showToggle(m_doc.OnUpdateAlignImages(), false);
    case ID_PANORAMA_MODE:
        return showToggle(m_doc.OnUpdatePanoramaMode(), true);
    case ID_NOISE_REDUCTION:
        return showToggle(m_doc.OnUpdateNoiseReduction(), false);
    case ID_CA_REDUCTION:
        return showToggle(m_doc.OnUpdateCaReduction(), false);
    case ID_FILE_SAVE:
    case ID_LOAD_PRESET:
    case ID_SAVE_AS_PRESET:
    case ID_SAVE_AS_DEFAULTS:
    case ID_NEUTRAL_SETTINGS:
    case ID_3DLUT_TEST_IMAGE:
    case ID_CREATE_3DLUT_PRESET:
        ui.Enable();
        return true;
    default:
        break;
    }
    const int32_t nId = ui.GetId();
    // The 3D LUT and watermark file commands get their state from the task-command layer along
    // with the group toolbars' ids. Any other id is not this target's.
    if (!IsTaskCommand(nId) && nId != ID_BROWSE_3DLUT && nId != ID_REMOVE_3DLUT && nId != ID_BROWSE_WATERMARK
        && nId != ID_REMOVE_WATERMARK)
        return false;
    STaskCommandFacts facts = ReadTaskCommandFacts(m_doc);
    if (m_pfnContext)
        facts.nWhiteBalanceSlot = m_pfnContext().nWhiteBalanceSlot;
    STaskCommandState state;
    if (!GetTaskCommandState(nId, facts, state))
        return false;
    ui.Enable(state.bEnabled);
    // For a radio item, nCheck 1 means selected. For a check item, a negative nCheck leaves the
    // check mark unchanged.
    if (state.bRadio)
        ui.SetRadio(state.nCheck == 1);
    else if (state.nCheck >= 0)
        ui.SetCheck(state.nCheck);
    return true;
}

void CDocCommandTarget::OnNeutralSettings()
{
    m_doc.StopProcessing();
    if (!m_doc.SetNeutralSettings())
        return;
    // Processing restarts from the first task of the newest undo entry. With no entry or no slots,
    // null is passed as the first task.
    const CUndoFile* pEntry = m_doc.m_undo.GetNewest();
    CTask* pFirst = pEntry != nullptr && pEntry->GetSlotCount() > 0 ? pEntry->m_tasks[0] : nullptr;
    m_doc.StartProcessing(pFirst, 0);
}
