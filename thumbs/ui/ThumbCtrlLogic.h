#pragma once
// The decisions of the thumbnail list and its previews, apart from the
// widgets: cell geometry, frame colours, what a draw result asks of the load
// queue, navigation, type-to-select, the full-screen preview's keys and the
// names of copies, the place a folder view keeps when it reads its folder
// again.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Colours of the list (0x00BBGGRR).
inline constexpr uint32_t kThumbBackColor = 0x1E1E1E;
inline constexpr uint32_t kThumbTextColor = 0xA0A0A0;
inline constexpr uint32_t kThumbFocusedSelectionColor = 0x646464;
inline constexpr uint32_t kThumbFrameColor = 0x464646;
inline constexpr uint32_t kThumbHotColor = 0x008CEF;
// Colours of the preview tooltip.
inline constexpr uint32_t kTipGradientColor = 0x282828;
inline constexpr uint32_t kTipFillColor = 0x141414;
inline constexpr uint32_t kTipTextColor = 0xB4B4B4;
inline constexpr uint32_t kTipBorderColor = 0x000000;

inline constexpr int kDefaultThumbSize = 80;
inline constexpr int kDefaultThumbGap = 2;

struct SCellRect {
    int nLeft = 0;
    int nTop = 0;
    int nRight = 0;
    int nBottom = 0;
    bool operator==(const SCellRect&) const = default;
};

// The thumbnail cell inside a row's icon rectangle: the size x size square
// centred in it (integer halves, never negative), grown by one pixel on
// every side for the frame.
SCellRect ThumbCellRect(const SCellRect& iconRect, int nSize);

// Frame colour of a cell: hot, else selected with the keyboard focus in the
// list, else the normal frame.
uint32_t ThumbFrameColor(bool bHot, bool bSelected, bool bListHasFocus);
// Text colour of a cell's label: the list's text colour on the background;
// on a selected label, filled with nFill, white or black, whichever stands
// out more from the fill (the grey text would be grey on grey).
uint32_t ThumbLabelTextColor(bool bSelected, uint32_t nFill);

// What a draw result asks of the load queue.
enum class QueueRequest { None, Head, Tail };
QueueRequest QueueRequestForDraw(int32_t nDrawResult);

// Horizontal spacing of the cells for a thumbnail size and gap.
inline int ThumbSpacing(int nSize, int nGap)
{
    return nSize + nGap + 2;
}

// Edge of the tooltip preview for a thumbnail size, and the widest its
// description may be.
inline int TooltipPreviewEdge(int nThumbSize)
{
    return nThumbSize * 7 / 3;
}
inline int TooltipDescriptionWidth(int nThumbSize)
{
    return nThumbSize * 7 / 3 + 2 * nThumbSize;
}

// Navigation codes of the full-screen preview.
enum PreviewNavigate : int32_t { PREVIEW_PREVIOUS = 0, PREVIEW_NEXT = 1, PREVIEW_FIRST = 2, PREVIEW_LAST = 3 };
// The row a navigation code leads to from nCurrent among nRows; -1 when the
// code is unknown or the row does not exist.
int PreviewNavigateIndex(int nCurrent, int32_t nCode, int nRows);

// What a key does in the full-screen preview.
enum class PreviewKeyAction { ToggleInfo, Previous, Next, First, Last, Close };
PreviewKeyAction PreviewActionForKey(int nQtKey);

// Type-to-select: the first row after the last selected one (or from row 0
// when none is selected, nLastSelected = -1) whose label contains the text,
// wrapping round to the top up to and including the last selected row; -1
// when none does. bContains(row) tells whether a row's label matches.
int FindRowByText(int nRows, int nLastSelected, const std::function<bool(int)>& bContains);

// Whether the label contains the text anywhere, without regard to case.
bool LabelContainsText(const std::string& strLabel, const std::string& strText);

// A name for a copy of strName that does not collide: "name (2).ext",
// "name (3).ext", ... (the first for which bExists is false). A leading dot
// (".profile") belongs to the stem.
std::string NameForCopy(const std::string& strName, const std::function<bool(const std::string&)>& bExists);

// Where the user is in a view of a folder, kept by name while the view reads
// the folder again (its rows are made anew): the selected rows, the current
// one and how far the view is scrolled.
struct SViewPlace {
    // Taken from a view with rows; a place not taken restores nothing.
    bool bTaken = false;
    std::vector<std::string> selected;
    std::string strCurrent;
    // How far the view was scrolled; below 0 when its rows were not in
    // their order yet (taken during a read): the current row is brought
    // into sight instead.
    int nScroll = 0;
    // The file whose label was being edited and the text typed so far
    // (empty name: none), edited again once the rows are back.
    std::string strEditing;
    std::string strEditText;
};

// The rows, in order, whose names (rowNames, one a row) are among names; a
// name that no row has any more is left out.
std::vector<int> RowsNamed(const std::vector<std::string>& rowNames, const std::vector<std::string>& names);

// The rows after a refill (keysAfter, one a row) that hold what the given
// rows held before it (keysBefore): each row goes to the row of the same key,
// the n-th row of a key to its n-th row again, so that rows of equal keys
// stay apart. A row whose key is gone is left out; the result ascends.
std::vector<int> FollowRows(const std::vector<std::string>& keysBefore, const std::vector<int>& rows,
    const std::vector<std::string>& keysAfter);

// Where a place puts the user among the rows of the folder read again
// (rowNames, one a row): the selected rows as runs of neighbouring rows
// (the first and last row of each, in order), and the current row (-1 when
// the place had none or its row is gone), and the row whose label is edited
// again (-1 likewise).
struct SPlaceRows {
    std::vector<std::pair<int, int>> selectedRuns;
    int nCurrent = -1;
    int nEditing = -1;
};
SPlaceRows RowsOfPlace(const std::vector<std::string>& rowNames, const SViewPlace& place);
