// Cell geometry, frame colours, queue requests, navigation, keys,
// type-to-select, names of copies and rows found again by name.
#include "thumbs/ui/ThumbCtrlLogic.h"

#include <Qt>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

TEST(ThumbCtrlLogicTest, CellIsTheCentredSquareGrownByOne)
{
    struct Case {
        SCellRect icon;
        int nSize;
        SCellRect expected;
    };
    const Case cases[] = {
        { { 10, 20, 110, 100 }, 80, { 19, 19, 101, 101 } }, // wider than the size: centred
        { { 0, 0, 81, 81 }, 80, { -1, -1, 81, 81 } }, // odd slack: the half rounds down
        { { 5, 5, 45, 45 }, 80, { 4, 4, 86, 86 } }, // smaller than the size: no negative offset
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThumbCellRect(c.icon, c.nSize), c.expected) << c.icon.nLeft << "," << c.icon.nRight;
}

TEST(ThumbCtrlLogicTest, FrameColourByState)
{
    struct Case {
        bool bHot, bSelected, bFocus;
        uint32_t nColor;
    };
    const Case cases[] = {
        { true, true, true, kThumbHotColor },
        { true, false, false, kThumbHotColor },
        { false, true, true, kThumbFocusedSelectionColor },
        { false, true, false, kThumbFrameColor },
        { false, false, true, kThumbFrameColor },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThumbFrameColor(c.bHot, c.bSelected, c.bFocus), c.nColor);
}

// A selected label is filled with its frame colour: its text is white on
// the greys and black on the hot orange; an unselected label keeps the
// list's grey text.
TEST(ThumbCtrlLogicTest, SelectedLabelsAreReadableOnTheirFill)
{
    const struct {
        bool bSelected;
        uint32_t nFill;
        uint32_t nText;
    } cases[] = {
        { false, kThumbBackColor, kThumbTextColor },
        { true, kThumbFocusedSelectionColor, 0xFFFFFF },
        { true, kThumbFrameColor, 0xFFFFFF },
        { true, kThumbHotColor, 0x000000 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThumbLabelTextColor(c.bSelected, c.nFill), c.nText) << std::hex << c.nFill;
}

TEST(ThumbCtrlLogicTest, DrawResultsAskForLoads)
{
    EXPECT_EQ(QueueRequestForDraw(0), QueueRequest::Head);
    EXPECT_EQ(QueueRequestForDraw(-1), QueueRequest::Head);
    EXPECT_EQ(QueueRequestForDraw(-2), QueueRequest::Tail);
    EXPECT_EQ(QueueRequestForDraw(1), QueueRequest::None);
    EXPECT_EQ(QueueRequestForDraw(-9), QueueRequest::None);
}

TEST(ThumbCtrlLogicTest, NavigationStaysInsideTheRows)
{
    struct Case {
        int nCurrent;
        int32_t nCode;
        int nRows;
        int nExpected;
    };
    const Case cases[] = {
        { 3, PREVIEW_PREVIOUS, 10, 2 }, { 3, PREVIEW_NEXT, 10, 4 }, { 3, PREVIEW_FIRST, 10, 0 },
        { 3, PREVIEW_LAST, 10, 9 }, { 0, PREVIEW_PREVIOUS, 10, -1 }, // previous on the first row
        { 9, PREVIEW_NEXT, 10, -1 }, // next on the last row
        { 0, PREVIEW_LAST, 0, -1 }, // last of an empty list
        { 0, PREVIEW_FIRST, 0, -1 }, { 3, 4, 10, -1 }, // unknown code
    };
    for (const auto& c : cases)
        EXPECT_EQ(PreviewNavigateIndex(c.nCurrent, c.nCode, c.nRows), c.nExpected) << c.nCurrent << " " << c.nCode;
}

TEST(ThumbCtrlLogicTest, PreviewKeys)
{
    EXPECT_EQ(PreviewActionForKey(Qt::Key_Space), PreviewKeyAction::ToggleInfo);
    for (int nKey : { Qt::Key_PageDown, Qt::Key_Right, Qt::Key_Down })
        EXPECT_EQ(PreviewActionForKey(nKey), PreviewKeyAction::Next);
    for (int nKey : { Qt::Key_PageUp, Qt::Key_Left, Qt::Key_Up })
        EXPECT_EQ(PreviewActionForKey(nKey), PreviewKeyAction::Previous);
    EXPECT_EQ(PreviewActionForKey(Qt::Key_Home), PreviewKeyAction::First);
    EXPECT_EQ(PreviewActionForKey(Qt::Key_End), PreviewKeyAction::Last);
    for (int nKey : { Qt::Key_A, Qt::Key_Escape, Qt::Key_Return, Qt::Key_F2 })
        EXPECT_EQ(PreviewActionForKey(nKey), PreviewKeyAction::Close);
}

TEST(ThumbCtrlLogicTest, TypeToSelectSearchesAfterTheSelectionAndWraps)
{
    const std::vector<std::string> labels = { "xxABc.jpg", "dsc1.tif", "abby.png", "other.cr2" };
    auto matches = [&](const std::string& strText) {
        return [&labels, strText](int nRow) { return LabelContainsText(labels[nRow], strText); };
    };
    EXPECT_EQ(FindRowByText(4, -1, matches("ab")), 0); // nothing selected: from the top, any case
    EXPECT_EQ(FindRowByText(4, 0, matches("ab")), 2); // after the selection
    EXPECT_EQ(FindRowByText(4, 2, matches("ab")), 0); // wraps to the top
    EXPECT_EQ(FindRowByText(4, 2, matches("ABBY")), 2); // up to and including the selected row
    EXPECT_EQ(FindRowByText(4, 1, matches("zz")), -1);
    EXPECT_EQ(FindRowByText(0, -1, matches("ab")), -1);
    EXPECT_TRUE(LabelContainsText("Ünïcode_Straße", "straße"));
}

TEST(ThumbCtrlLogicTest, CopyNamesDoNotCollide)
{
    std::set<std::string> existing = { "a.jpg", "a (2).jpg", "notes", ".profile" };
    auto exists = [&existing](const std::string& strName) { return existing.count(strName) > 0; };
    EXPECT_EQ(NameForCopy("a.jpg", exists), "a (3).jpg");
    EXPECT_EQ(NameForCopy("b.tar.gz", exists), "b.tar (2).gz");
    EXPECT_EQ(NameForCopy("notes", exists), "notes (2)");
    EXPECT_EQ(NameForCopy(".profile", exists), ".profile (2)");
}

TEST(ThumbCtrlLogicTest, TooltipEdgeIsSevenThirds)
{
    EXPECT_EQ(TooltipPreviewEdge(80), 186);
    EXPECT_EQ(TooltipDescriptionWidth(80), 346);
    EXPECT_EQ(ThumbSpacing(80, 2), 84);
}

TEST(ThumbCtrlLogicTest, AViewReadAgainFindsItsRowsByName)
{
    const std::vector<std::string> rows = { "a.jpg", "e.jpg", "f.jpg", "A.jpg" };
    EXPECT_EQ(RowsNamed(rows, { "e.jpg", "a.jpg" }), (std::vector<int> { 0, 1 })) << "in row order";
    EXPECT_EQ(RowsNamed(rows, { "b.jpg", "f.jpg", "c.jpg" }), (std::vector<int> { 2 })) << "gone names left out";
    EXPECT_EQ(RowsNamed(rows, { "A.jpg" }), (std::vector<int> { 3 })) << "with case";
    EXPECT_TRUE(RowsNamed(rows, {}).empty());
    EXPECT_TRUE(RowsNamed({}, { "a.jpg" }).empty());
}

// Rows refilled in another order keep what they held: the n-th row of a key
// goes to its n-th row again.
TEST(ThumbCtrlLogicTest, FollowedRowsGoWhereTheirKeysWent)
{
    using Rows = std::vector<int>;
    const std::vector<std::string> before = { "d", "a", "b", "a", "c" };
    const std::vector<std::string> after = { "a", "b", "c", "d", "a" };
    EXPECT_EQ(FollowRows(before, { 2 }, after), (Rows { 1 }));
    EXPECT_EQ(FollowRows(before, { 0, 4 }, after), (Rows { 2, 3 })) << "ascending";
    EXPECT_EQ(FollowRows(before, { 3 }, after), (Rows { 4 })) << "the second a stays the second";
    EXPECT_EQ(FollowRows(before, { 1 }, after), (Rows { 0 }));
    EXPECT_EQ(FollowRows(before, { 2 }, { "a", "c" }), Rows {}) << "gone";
    EXPECT_EQ(FollowRows(before, { 3 }, { "a" }), Rows {}) << "no second a any more";
    EXPECT_EQ(FollowRows(before, { -1, 9 }, after), Rows {});
    EXPECT_EQ(FollowRows(before, { 1, 1, 3 }, after), (Rows { 0, 4 })) << "a row asked twice";

    // Every row of a big folder selected and refilled in reverse: each lands
    // on its mirror row (a pair of equal keys in the middle keeps its order).
    const int nRows = 70000;
    std::vector<std::string> big;
    for (int i = 0; i < nRows; ++i)
        big.push_back(i == nRows / 2 ? std::string("same") : (i == nRows / 2 + 1 ? "same" : std::to_string(i)));
    Rows all(nRows);
    for (int i = 0; i < nRows; ++i)
        all[static_cast<size_t>(i)] = i;
    const std::vector<std::string> reversed(big.rbegin(), big.rend());
    EXPECT_EQ(FollowRows(big, all, reversed), all);
    EXPECT_EQ(FollowRows(big, { nRows / 2 }, reversed), (Rows { nRows - 1 - (nRows / 2 + 1) }));
}

TEST(ThumbCtrlLogicTest, APlaceSelectsRunsOfItsRowsAndFindsItsCurrentOne)
{
    using Runs = std::vector<std::pair<int, int>>;
    const std::vector<std::string> rows = { "a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg", "g.jpg" };
    const struct {
        const char* pszWhat;
        std::vector<std::string> selected;
        std::string strCurrent;
        Runs runs;
        int nCurrent;
    } cases[] = {
        { "nothing", {}, "", {}, -1 },
        { "one row", { "d.jpg" }, "d.jpg", { { 3, 3 } }, 3 },
        { "neighbours as one run", { "c.jpg", "b.jpg", "d.jpg" }, "b.jpg", { { 1, 3 } }, 1 },
        { "a gap splits the runs", { "a.jpg", "b.jpg", "d.jpg", "f.jpg", "g.jpg" }, "g.jpg",
            { { 0, 1 }, { 3, 3 }, { 5, 6 } }, 6 },
        { "a gone row splits no run", { "b.jpg", "gone.jpg", "c.jpg" }, "gone.jpg", { { 1, 2 } }, -1 },
        { "every row", rows, "a.jpg", { { 0, 6 } }, 0 },
        { "a current row that is not selected", { "e.jpg" }, "a.jpg", { { 4, 4 } }, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        SViewPlace place;
        place.bTaken = true;
        place.selected = c.selected;
        place.strCurrent = c.strCurrent;
        const SPlaceRows found = RowsOfPlace(rows, place);
        EXPECT_EQ(found.selectedRuns, c.runs);
        EXPECT_EQ(found.nCurrent, c.nCurrent);
    }
    // A row named "" is no current row of a place without one.
    SViewPlace place;
    place.bTaken = true;
    EXPECT_EQ(RowsOfPlace({ "a.jpg", "" }, place).nCurrent, -1);
    EXPECT_EQ(RowsOfPlace({ "a.jpg", "" }, place).nEditing, -1);
    // The label being edited goes on on its file's row, if it is still there.
    place.strEditing = "f.jpg";
    EXPECT_EQ(RowsOfPlace(rows, place).nEditing, 5);
    EXPECT_EQ(RowsOfPlace({ "a.jpg" }, place).nEditing, -1);
}
