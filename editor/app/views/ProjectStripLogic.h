#pragma once
// What the project image strip decides without its widget: the badge text of
// a project item, the state of the strip's exposure, bracketing and light
// recovery commands for the selection, the exposures of bracketing copies,
// the automatic exposures given up when a project holds several images, the
// title of a project without a file, and the undoable step that every change
// of the strip is: the load task's record is snapshotted before the change;
// the change ends either with a commit (the load task gets copies of the
// strip's items, the undo entry is completed, the document is marked
// modified and processing restarts from the load task) or with a drop (the
// entry is taken off the undo list again).

#include "editor/app/commands/CommandRouting.h"
#include "tasks/load/CThumbItemProject.h"

#include <cstdint>
#include <string>
#include <vector>

class CVelantrixDoc;

// The strip's context-menu commands of its own.
constexpr int32_t ID_EXPOSURE_AUTO = 32883;
constexpr int32_t ID_EXPOSURE_MINUS2 = 32884;
constexpr int32_t ID_EXPOSURE_MINUS1 = 32885;
constexpr int32_t ID_EXPOSURE_ZERO = 32886;
constexpr int32_t ID_EXPOSURE_PLUS1 = 32887;
constexpr int32_t ID_EXPOSURE_PLUS2 = 32888;
constexpr int32_t ID_EXPOSURE_PLUS3 = 32889;
constexpr int32_t ID_BRACKETING_BOTH = 32890;
constexpr int32_t ID_BRACKETING_PLUS2 = 32891;
constexpr int32_t ID_BRACKETING_MINUS2 = 32892;
constexpr int32_t ID_LIGHTS_RECOVERY = 32893;

// The thumbnail decoders' format codes the strip looks at: 0 not (yet)
// recognised, 3 camera raw.
constexpr int32_t kStripFormatNone = 0;
constexpr int32_t kStripFormatRaw = 3;

// What a project item adds to its file or group: the exposure correction
// (kExposureAuto or EV), the light-recovery switch (used for camera raw files
// only) and a reserved byte copied with the item.
struct SProjectItemState {
    int32_t nExposure = 0;
    bool bLightRecovery = false;
    uint8_t nReserved = 0;
};

// The badge text: "AUTO" for automatic exposure, "%+dEV" for another
// non-zero correction, nothing for 0; " Light Rec." follows for a camera raw
// file with light recovery on.
std::string GetProjectExposureText(const SProjectItemState& state, int32_t nFormat);
// The item's tooltip: the file's own when the badge is empty, else the
// file's, a blank line and "Exposure correction <badge>".
std::string GetProjectToolTipText(const std::string& strFileToolTip, const std::string& strBadge);

// The selection the strip's own commands act on: how many rows are selected
// and the format and state of the first selected row.
struct SStripSelection {
    int nSelected = 0;
    int32_t nFormat = kStripFormatNone;
    SProjectItemState state;
};

// Whether nId is one of the strip's own commands (32883 to 32893).
bool IsProjectStripCommand(int32_t nId);
// Fills the state of one of the strip's own commands; false for other ids.
// Exposures need exactly one selected row of a known format (the current
// exposure is checked); bracketing also needs that row's exposure to be 0
// or automatic; light recovery needs a camera raw row (checked when on).
bool UpdateProjectStripCommand(CCmdUI& ui, const SStripSelection& selection);
// The exposure an exposure command sets (kExposureAuto for 32883).
int32_t GetCommandExposure(int32_t nId);
// The exposures of the copies a bracketing command makes, in insertion
// order (-2 before +2); empty for other ids.
std::vector<int32_t> GetBracketingExposures(int32_t nId);

// With two or more items, every automatic exposure becomes 0 and its light
// recovery goes off; the number of items changed.
int ClearAutoExposure(const std::vector<SProjectItemState*>& items);

// The title of a project without a file: the common name of its images (or
// "Untitled" when they have none) followed by the suffix.
std::string BuildProjectTitle(const std::string& strCommonName, const std::string& strSuffix);
// For a document without a file path: the title from the images' common
// name and the "DefaultProjectSuffix" setting; the name and path of the last
// image save are emptied. False (nothing changed) when the document has a
// path.
bool UpdateDocumentTitle(CVelantrixDoc& doc, const std::string& strCommonName);

// One undoable change of the strip's images (window thread only).
class CProjectStripStep {
public:
    explicit CProjectStripStep(CVelantrixDoc* pDoc = nullptr)
        : m_pDoc(pDoc)
    {
    }
    CProjectStripStep(const CProjectStripStep&) = delete;
    CProjectStripStep& operator=(const CProjectStripStep&) = delete;
    // A step left open is dropped.
    ~CProjectStripStep() { Drop(); }

    void SetDocument(CVelantrixDoc* pDoc);
    CVelantrixDoc* GetDocument() const { return m_pDoc; }

    // Opens the undo entry with the load task's record before the change.
    // An open step stays as it is. False without a document; also when the
    // entry could not be made (the change is then committed unrecorded).
    bool Open();
    bool IsOpen() const { return m_bOpen; }
    // The load task's images become copies of these (in this order); the
    // open entry is completed. When the load task's record changed, the
    // document is marked modified and processing restarts from the load
    // task; returns whether it changed.
    bool Commit(const CThumbProjectList& items);
    // Takes the open entry off the undo list again.
    void Drop();

private:
    CVelantrixDoc* m_pDoc;
    bool m_bOpen = false;
};
