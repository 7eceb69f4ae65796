/*
 * Stateless helpers behind the thumbnail list: cell geometry, frame and label colours, the queue
 * position for a draw result, preview key and navigation mapping, type-ahead search, names for
 * copies, and finding rows again by name or key. Callers supply the row names, counts and
 * predicates, so none of these functions touches a widget. FollowRows and RowsOfPlace carry a
 * selection across a change in the rows by matching names or keys rather than indexes.
 */
#include "thumbs/ui/ThumbCtrlLogic.h"

#include <QString>
#include <Qt>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

// Centres an nSize square in the icon rect, then grows it by one pixel on each side for the frame.
// For example, icon 0,0-120,100 with size 96 gives 11,1-109,99. If the square is larger than the
// rect, it is aligned top-left.
SCellRect ThumbCellRect(const SCellRect& iconRect, int nSize)
{
    const int nWidth = iconRect.nRight - iconRect.nLeft;
    const int nHeight = iconRect.nBottom - iconRect.nTop;
    SCellRect cell;
    cell.nLeft = iconRect.nLeft + std::max(0, nWidth - nSize) / 2;
    cell.nTop = iconRect.nTop + std::max(0, nHeight - nSize) / 2;
    cell.nRight = cell.nLeft + nSize;
    cell.nBottom = cell.nTop + nSize;
    cell.nLeft -= 1;
    cell.nTop -= 1;
    cell.nRight += 1;
    cell.nBottom += 1;
    return cell;
}

uint32_t ThumbFrameColor(bool bHot, bool bSelected, bool bListHasFocus)
{
    // Hot wins over selection. A selected item in a list without focus gets the ordinary frame.
    if (bHot)
        return kThumbHotColor;
    if (bSelected && bListHasFocus)
        return kThumbFocusedSelectionColor;
    return kThumbFrameColor;
}

namespace {

// Relative luminance of a 0x00BBGGRR colour (sRGB, 0 to 1).
double RelativeLuminance(uint32_t nColor)
{
    auto linear = [](uint32_t nChannel) {
        const double c = static_cast<double>(nChannel & 0xFF) / 255.0;
        // Standard sRGB linearisation of one 0-255 channel.
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // In 0x00BBGGRR the low byte is red, the middle byte green and the high byte blue.
    return 0.2126 * linear(nColor) + 0.7152 * linear(nColor >> 8) + 0.0722 * linear(nColor >> 16);
}

} // namespace

uint32_t ThumbLabelTextColor(bool bSelected, uint32_t nFill)
{
    // Selected text is white or black, whichever contrasts more with the fill. A black fill (L 0)
    // gives 21 on white against 1 on black, so white; a white fill gives black. Ties go to white.
    if (!bSelected)
        return kThumbTextColor;
    // Contrast ratios (L1 + 0.05) / (L2 + 0.05) against white and black.
    const double fFill = RelativeLuminance(nFill);
    const double fOnWhite = 1.05 / (fFill + 0.05);
    const double fOnBlack = (fFill + 0.05) / 0.05;
    return fOnWhite >= fOnBlack ? 0xFFFFFFu : 0x000000u;
}

QueueRequest QueueRequestForDraw(int32_t nDrawResult)
{
    // Results 0 and -1 queue at the head and -2 at the tail; any other result requests no load.
    switch (nDrawResult) {
    case 0:
    case -1:
        return QueueRequest::Head;
    case -2:
        return QueueRequest::Tail;
    default:
        return QueueRequest::None;
    }
}

int PreviewNavigateIndex(int nCurrent, int32_t nCode, int nRows)
{
    int nIndex;
    switch (nCode) {
    case PREVIEW_PREVIOUS:
        nIndex = nCurrent - 1;
        break;
    case PREVIEW_NEXT:
        nIndex = nCurrent + 1;
        break;
    case PREVIEW_FIRST:
        nIndex = 0;
        break;
    case PREVIEW_LAST:
        nIndex = nRows - 1;
        break;
    default:
        return -1;
    }
    // Targets outside the rows give -1, so PREVIOUS on row 0, NEXT on the last row and LAST with
    // zero rows all do nothing. Unknown codes give -1 as well.
    return (nIndex >= 0 && nIndex < nRows) ? nIndex : -1;
}

PreviewKeyAction PreviewActionForKey(int nQtKey)
{
    switch (nQtKey) {
    case Qt::Key_Space:
        return PreviewKeyAction::ToggleInfo;
    case Qt::Key_PageDown:
    case Qt::Key_Right:
    case Qt::Key_Down:
        return PreviewKeyAction::Next;
    case Qt::Key_PageUp:
    case Qt::Key_Left:
    case Qt::Key_Up:
        return PreviewKeyAction::Previous;
    case Qt::Key_Home:
        return PreviewKeyAction::First;
    case Qt::Key_End:
        return PreviewKeyAction::Last;
    default:
        return PreviewKeyAction::Close;
    }
}

int FindRowByText(int nRows, int nLastSelected, const std::function<bool(int)>& bContains)
{
    // The search runs from just after the last selected row to the end, then wraps from row 0
    // through that row itself. For example, with 5 rows and row 3 selected, the order is 4, 0, 1,
    // 2, 3. An invalid last row means one pass from row 0.
    const int nStart = (nLastSelected >= 0 && nLastSelected < nRows) ? nLastSelected + 1 : 0;
    for (int i = nStart; i < nRows; ++i) {
        if (bContains(i))
            return i;
    }
    if (nLastSelected >= 0 && nLastSelected < nRows) {
        for (int i = 0; i <= nLastSelected; ++i) {
            if (bContains(i))
                return i;
        }
    }
    return -1;
}

bool LabelContainsText(const std::string& strLabel, const std::string& strText)
{
    // Both strings are decoded as UTF-8 into QString, so the case-insensitive match also folds
    // non-ASCII letters.
    return QString::fromStdString(strLabel).contains(QString::fromStdString(strText), Qt::CaseInsensitive);
}

std::string NameForCopy(const std::string& strName, const std::function<bool(const std::string&)>& bExists)
{
    // The split is at the last dot unless that dot is the first character, so ".cfg" counts as a
    // stem. "a.tar.gz" gives "a.tar (2).gz", then "(3)" and so on while bExists returns true.
    const size_t nDot = strName.rfind('.');
    const bool bHasExtension = nDot != std::string::npos && nDot > 0;
    const std::string strStem = bHasExtension ? strName.substr(0, nDot) : strName;
    const std::string strExtension = bHasExtension ? strName.substr(nDot) : std::string();
    for (int n = 2;; ++n) {
        std::string strCandidate = strStem + " (" + std::to_string(n) + ")" + strExtension;
        if (!bExists(strCandidate))
            return strCandidate;
    }
}

std::vector<int> RowsNamed(const std::vector<std::string>& rowNames, const std::vector<std::string>& names)
{
    // Returns the matching rows in ascending order; repeated wanted names count once, while every
    // row with a wanted name is included.
    const std::unordered_set<std::string> wanted(names.begin(), names.end());
    std::vector<int> rows;
    for (size_t nRow = 0; nRow < rowNames.size(); ++nRow) {
        if (wanted.count(rowNames[nRow]) != 0)
            rows.push_back(static_cast<int>(nRow));
    }
    return rows;
}

std::vector<int> FollowRows(
    const std::vector<std::string>& keysBefore, const std::vector<int>& rows, const std::vector<std::string>& keysAfter)
{
    // One pass over each list: which occurrence of its key every row asked
    // for is, then the row of that occurrence afterwards. A selection of
    // every row of a big folder costs what the rows cost, not their square.
    std::vector<char> asked(keysBefore.size(), 0);
    // Rows out of range are ignored, and a row listed twice is marked only once.
    for (int nRow : rows) {
        if (nRow >= 0 && static_cast<size_t>(nRow) < keysBefore.size())
            asked[static_cast<size_t>(nRow)] = 1;
    }
    struct SWanted {
        std::vector<size_t> occurrences; // ascending
        size_t nNext = 0;
        size_t nSeen = 0;
    };
    std::unordered_map<std::string_view, SWanted> wanted;
    std::unordered_map<std::string_view, size_t> seen;
    // Records, for each asked row, which occurrence of its key it is. For example, keys a,b,a with
    // row 2 asked means key a wants occurrence 1.
    for (size_t i = 0; i < keysBefore.size(); ++i) {
        size_t& nSeen = seen[keysBefore[i]];
        if (asked[i] != 0)
            wanted[keysBefore[i]].occurrences.push_back(nSeen);
        ++nSeen;
    }
    std::vector<int> result;
    // The n-th occurrence of a key afterwards stands for the n-th occurrence before. Continuing
    // the example, keys b,a,c,a after give row 3. The result is in ascending order of the new
    // rows.
    for (size_t i = 0; i < keysAfter.size() && !wanted.empty(); ++i) {
        const auto it = wanted.find(keysAfter[i]);
        if (it == wanted.end())
            continue;
        SWanted& w = it->second;
        if (w.nNext < w.occurrences.size() && w.occurrences[w.nNext] == w.nSeen) {
            result.push_back(static_cast<int>(i));
            ++w.nNext;
        }
        ++w.nSeen;
    }
    return result;
}

SPlaceRows RowsOfPlace(const std::vector<std::string>& rowNames, const SViewPlace& place)
{
    SPlaceRows rows;
    const std::vector<int> selected = RowsNamed(rowNames, place.selected);
    // Consecutive selected rows merge into inclusive runs: rows 2,3,4,7 give (2,4) and (7,7).
    for (size_t i = 0; i < selected.size();) {
        size_t nEnd = i + 1;
        while (nEnd < selected.size() && selected[nEnd] == selected[nEnd - 1] + 1)
            ++nEnd;
        rows.selectedRuns.emplace_back(selected[i], selected[nEnd - 1]);
        i = nEnd;
    }
    // The current and editing rows take the first row with that name. An empty name, or one that
    // is not found, leaves the SPlaceRows default.
    if (!place.strCurrent.empty()) {
        const std::vector<int> current = RowsNamed(rowNames, { place.strCurrent });
        if (!current.empty())
            rows.nCurrent = current.front();
    }
    if (!place.strEditing.empty()) {
        const std::vector<int> editing = RowsNamed(rowNames, { place.strEditing });
        if (!editing.empty())
            rows.nEditing = editing.front();
    }
    return rows;
}
