/*
 * Turns the strip's item state and selection into badge text, tooltips, command states and
 * bracketing exposures, and wraps each strip edit in an undo step on the document's load task. The
 * free functions only read their input, except ClearAutoExposure, which edits items in place, and
 * UpdateDocumentTitle, which writes to the document. CProjectStripStep holds a document pointer
 * and an open flag. Open snapshots the load task, Commit hands over the items and restarts
 * processing, and Drop discards the entry. SetDocument and the destructor drop a pending step
 * before the pointer changes or goes away.
 */
#include "editor/app/views/ProjectStripLogic.h"

#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/settings/EditorState.h"

#include <cstdio>

namespace {

constexpr const char* kStrAuto = "AUTO";
constexpr const char* kStrLightRecovery = " Light Rec.";
constexpr const char* kStrExposureCorrection = "Exposure correction";
constexpr const char* kStrUntitled = "Untitled";

bool IsExposureCommand(int32_t nId)
{
    return nId >= ID_EXPOSURE_AUTO && nId <= ID_EXPOSURE_PLUS3;
}

bool IsBracketingCommand(int32_t nId)
{
    return nId >= ID_BRACKETING_BOTH && nId <= ID_BRACKETING_MINUS2;
}

} // namespace

std::string GetProjectExposureText(const SProjectItemState& state, int32_t nFormat)
{
    std::string strText;
    // The automatic sentinel is tested first, so it is never printed as an EV number. For example,
    // 2 gives "+2EV", -1 gives "-1EV" and 0 gives an empty string.
    if (state.nExposure == kExposureAuto) {
        strText = kStrAuto;
    } else if (state.nExposure != 0) {
        // 24 bytes hold a sign, the ten digits of any 32-bit value, "EV" and the terminator.
        char text[24];
        std::snprintf(text, sizeof text, "%+dEV", state.nExposure);
        strText = text;
    }
    // This is appended even when the exposure text is empty, so a raw item at 0 EV with light
    // recovery shows " Light Rec." with its leading blank.
    if (nFormat == kStripFormatRaw && state.bLightRecovery)
        strText += kStrLightRecovery;
    return strText;
}

std::string GetProjectToolTipText(const std::string& strFileToolTip, const std::string& strBadge)
{
    if (strBadge.empty())
        return strFileToolTip;
    // With the badge "+1EV", the file's tooltip is followed by "\n\nExposure correction +1EV".
    return strFileToolTip + "\n\n" + kStrExposureCorrection + " " + strBadge;
}

bool IsProjectStripCommand(int32_t nId)
{
    // This relies on the strip's ids being contiguous from ID_EXPOSURE_AUTO to ID_LIGHTS_RECOVERY.
    return nId >= ID_EXPOSURE_AUTO && nId <= ID_LIGHTS_RECOVERY;
}

bool UpdateProjectStripCommand(CCmdUI& ui, const SStripSelection& selection)
{
    const int32_t nId = ui.GetId();
    if (!IsProjectStripCommand(nId))
        return false;
    const bool bOne = selection.nSelected == 1;
    const int32_t nExposure = selection.state.nExposure;
    // Exposure ids are tested before bracketing ids, so the final else branch is reached only by
    // ID_LIGHTS_RECOVERY.
    if (IsExposureCommand(nId)) {
        ui.Enable(bOne && selection.nFormat != kStripFormatNone);
        // With several rows selected, no exposure command is checked.
        ui.SetCheck(bOne && GetCommandExposure(nId) == nExposure ? 1 : 0);
    } else if (IsBracketingCommand(nId)) {
        // Bracketing is disabled once the row already carries a non-zero manual correction.
        ui.Enable(bOne && selection.nFormat != kStripFormatNone && (nExposure == 0 || nExposure == kExposureAuto));
    } else {
        const bool bRaw = bOne && selection.nFormat == kStripFormatRaw;
        ui.Enable(bRaw);
        ui.SetCheck(bRaw && selection.state.bLightRecovery ? 1 : 0);
    }
    return true;
}

int32_t GetCommandExposure(int32_t nId)
{
    // This is an offset from ID_EXPOSURE_ZERO: ID_EXPOSURE_PLUS3 gives 3 and ID_EXPOSURE_MINUS2
    // gives -2.
    return nId - ID_EXPOSURE_ZERO;
}

std::vector<int32_t> GetBracketingExposures(int32_t nId)
{
    std::vector<int32_t> exposures;
    // ID_BRACKETING_BOTH yields {-2, 2}, ID_BRACKETING_PLUS2 yields {2} and ID_BRACKETING_MINUS2
    // yields {-2}.
    if (nId == ID_BRACKETING_BOTH || nId == ID_BRACKETING_MINUS2)
        exposures.push_back(-2);
    if (nId == ID_BRACKETING_BOTH || nId == ID_BRACKETING_PLUS2)
        exposures.push_back(2);
    return exposures;
}

int ClearAutoExposure(const std::vector<SProjectItemState*>& items)
{
    if (items.size() < 2)
        return 0;
    int nChanged = 0;
    for (SProjectItemState* pState : items) {
        // Null entries are skipped and not counted.
        if (pState == nullptr || pState->nExposure != kExposureAuto)
            continue;
        pState->nExposure = 0;
        pState->bLightRecovery = false;
        ++nChanged;
    }
    return nChanged;
}

std::string BuildProjectTitle(const std::string& strCommonName, const std::string& strSuffix)
{
    // An empty common name gives "Untitled" followed by the suffix.
    return (strCommonName.empty() ? std::string(kStrUntitled) : strCommonName) + strSuffix;
}

bool UpdateDocumentTitle(CVelantrixDoc& doc, const std::string& strCommonName)
{
    // A document that has a path keeps its title and its save parameters.
    if (!doc.GetPathName().empty())
        return false;
    doc.SetTitle(BuildProjectTitle(strCommonName, EditorSettings().strDefaultProjectSuffix));
    doc.m_saveParams.strFileName.clear();
    doc.m_saveParams.strFullPath.clear();
    return true;
}

void CProjectStripStep::SetDocument(CVelantrixDoc* pDoc)
{
    // Re-setting the same document keeps an open step. A different document first drops the
    // pending entry on the document it was opened on.
    if (pDoc == m_pDoc)
        return;
    Drop();
    m_pDoc = pDoc;
}

bool CProjectStripStep::Open()
{
    if (m_bOpen)
        return true;
    if (m_pDoc == nullptr)
        return false;
    // The flag is true only when RecordUndo succeeded, so a failed Open leaves Commit to apply the
    // change unrecorded.
    m_bOpen = m_pDoc->RecordUndo(&m_pDoc->m_taskLoad, 0, true, UNDO_MODE_CHANGE, 0, 0);
    return m_bOpen;
}

bool CProjectStripStep::Commit(const CThumbProjectList& items)
{
    if (m_pDoc == nullptr)
        return false;
    CTaskLoadImages& load = m_pDoc->m_taskLoad;
    load.SetImages(items);
    // Without an open step this stays true, so an unrecorded commit still marks the document
    // modified and restarts processing.
    bool bChanged = true;
    if (m_bOpen) {
        // The flag is cleared before completing the entry, so neither a failed completion nor the
        // destructor's Drop touches it again.
        m_bOpen = false;
        bChanged = m_pDoc->RecordUndo(&load, 0, false, UNDO_MODE_CHANGE, 0, 0);
    }
    if (!bChanged)
        return false;
    m_pDoc->SetModifiedFlag(true);
    // The load task is reset so that StartProcessing runs it again from the start.
    load.m_nState = TASK_STATE_NOT_PROCESSED;
    m_pDoc->StartProcessing(&load, 0);
    return true;
}

void CProjectStripStep::Drop()
{
    if (!m_bOpen)
        return;
    // The flag is cleared first, so a second Drop does nothing.
    m_bOpen = false;
    if (m_pDoc != nullptr)
        m_pDoc->DropUnchangedUndo();
}
