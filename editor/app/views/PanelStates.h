#pragma once
// What the processing panel shows of the document. The panel keeps no
// parameters of its own: at each idle moment of the active editing frame the
// rows of the shown page get their values and enabling from the tasks'
// current records, and every group caption its state (enabled, neutral, no
// check box). A click on a group's check box switches that group's task, or
// task section, on or off.

#include "editor/app/document/GradientPresets.h"
#include "editor/app/views/TaskParamMessages.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class CTask;
class CVelantrixDoc;

// Pages of the processing tab control, by index.
enum ProcessingPage : int32_t {
    PROCESSING_PAGE_HDR = 0,
    PROCESSING_PAGE_BASIC = 1,
    PROCESSING_PAGE_FILTERS = 2,
};
constexpr int32_t kProcessingPageCount = 3;

// Bits of a group's item data.
constexpr int32_t kGroupStateEnabled = 1;
constexpr int32_t kGroupStateNeutral = 2;
constexpr int32_t kGroupStateNoCheckBox = 4;

// The states of the page's groups, in panel order (HDR 8, Basic 2,
// Filters 8); empty for another page.
std::vector<int32_t> GetPageGroupStates(CVelantrixDoc& doc, int32_t nPage);

// The task (and the part of it) the check box of group nGroup of page
// nPage switches; null for a group without one.
struct STaskPanelButton {
    CTask* pTask = nullptr;
    int32_t nPart = 0;
};
STaskPanelButton GetTaskPanelButton(CVelantrixDoc& doc, int32_t nPage, int32_t nGroup);
// Switches the group's task or section (an undo step and a restart);
// false when the group has no task.
bool ToggleTaskPanelButton(CVelantrixDoc& doc, int32_t nPage, int32_t nGroup);

// What the frame knows besides the document.
struct SPanelInputs {
    // Items of the project image strip.
    size_t nImages = 0;
    // The white balance window's slot and the curve tab's page.
    int32_t nWhiteBalanceSlot = 0;
    int32_t nCurveTab = 0;
};

// The state one control shows.
struct SControlState {
    int32_t nId = 0;
    // Value (a check box: 0 or 1; the HDR mode list: the item index).
    int32_t nValue = 0;
    // Second value of a two-value row (the tint of the temperature row).
    int32_t nValue2 = 0;
    bool bEnabled = true;
    // Text rows show this text instead of a value.
    bool bText = false;
    std::string strText;
};

// The rows of the page with their values and enabling, in panel order.
std::vector<SControlState> GetPageControlStates(CVelantrixDoc& doc, int32_t nPage, const SPanelInputs& in);

// The levels values the histogram window holds: copies the colour task's
// black level, white level, brightness and fourth levels value into ctx;
// true when one of them differed (the window is then rebuilt).
bool UpdateHistogramLevels(CVelantrixDoc& doc, STaskParamContext& ctx);

// An item of the gradient list became selected: item 0 switches the colour
// gradient off (opacity 0), item i > 0 gives it the points of gradient i of
// the list (an opacity of 0 becomes 100); one undo step and a restart.
// False, nothing changed, for an item the list does not hold.
bool ApplyGradientListSelection(CVelantrixDoc& doc, const CGradientList& gradients, int32_t nItem);
