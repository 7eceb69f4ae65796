/*
 * Tests the processing task panel: the rows of sliders, edits, check boxes and lists that report
 * changes through ITaskParamSink, the groups that hold them, and the tab control around them. Each
 * report goes to a CRecordingSink that stamps it with the milliseconds since the sink was made, so
 * tests can check values, ids, modes and timing. The TaskPanel fixture gives a panel with one
 * group that tests fill with rows. TaskPanelGroups gives a themed panel: tests add groups, call
 * Fill to give each a row and show it, and call Activate when keys must reach it. Appearance is
 * checked by grabbing widgets and reading pixels, and several tests save screenshots.
 */
#include "cmake/TestHome.h"
#include "editor/app/settings/CAppSettings.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/ui/panel/CBorderTabCtrl.h"
#include "editor/ui/panel/CProcessingTaskPanel.h"
#include "editor/ui/panel/TaskPanelRows.h"
#include "editor/ui/tests/PanelKeyboard.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QShortcut>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

// One report as received: the value, the row's id, the mode the row passed and the sink's clock on
// arrival, in ms.
struct SReport {
    int32_t nValue;
    int32_t nId;
    int32_t nMode;
    qint64 nTime;
};

// Keeps every report in order of arrival. The clock starts when the sink is constructed, so all
// times are relative to that.
class CRecordingSink : public ITaskParamSink {
public:
    CRecordingSink() { m_clock.start(); }
    void OnTaskParamChanged(int32_t nValue, int32_t nId, int32_t nMode) override
    {
        m_reports.push_back({ nValue, nId, nMode, m_clock.elapsed() });
    }
    // The modes alone, in order of arrival.
    std::vector<int32_t> Modes() const
    {
        std::vector<int32_t> modes;
        for (const SReport& r : m_reports)
            modes.push_back(r.nMode);
        return modes;
    }
    QElapsedTimer m_clock;
    std::vector<SReport> m_reports;
};

// A shown panel with one group; rows are added by the tests.
class TaskPanel : public ::testing::Test {
protected:
    // Skin colours are applied before anything is painted. The single group is added with a check
    // box, open and enabled.
    TaskPanel()
    {
        CAppSettings settings;
        settings.ApplySkinColors();
        m_panel.resize(285, 600);
        m_pGroup = m_panel.AddTaskGroup("Microcontrast", true, true, QPixmap(), kGroupStateEnabled);
    }
    void Show()
    {
        m_panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_panel, kEventWaitMs));
    }
    // A failed Create is recorded as a test failure, but the row is returned all the same.
    CTaskSliderDlg* AddSlider(int32_t nId, int32_t nValue, int32_t nMin, int32_t nMax)
    {
        auto* pRow = new CTaskSliderDlg;
        EXPECT_TRUE(pRow->Create(nId, m_pGroup, &m_sink, QStringLiteral("Strength"), nValue, nMin, nMax, 10, 10));
        return pRow;
    }
    // Runs the event loop until the sink holds the count of reports (at
    // most 3 s).
    bool WaitForReports(size_t nCount)
    {
        // Polls every 10 ms for up to 3 s. It succeeds only on the exact count, so an extra report
        // fails as surely as a missing one.
        QElapsedTimer wait;
        wait.start();
        while (m_sink.m_reports.size() < nCount && wait.elapsed() < 3000)
            QTest::qWait(10);
        return m_sink.m_reports.size() == nCount;
    }
    // Selecting all first makes the typed characters replace the old value instead of adding to
    // it.
    static void Retype(QLineEdit* pEdit, const char* pszText)
    {
        pEdit->setFocus();
        pEdit->selectAll();
        QTest::keyClicks(pEdit, pszText);
    }

    CTestQtApp m_qt;
    CRecordingSink m_sink;
    CProcessingTaskPanel m_panel;
    CTaskPanelGroup* m_pGroup = nullptr;
};

TEST_F(TaskPanel, DraggingTheSliderReportsStartValuesAtMostEvery100MsAndTheEnd)
{
    CTaskSliderDlg* pRow = AddSlider(1804, 0, -100, 100);
    Show();
    CCustomSliderCtrl* pSlider = pRow->GetSlider();
    QPoint pos = pSlider->GetThumbRect().center();
    // Presses on the thumb's centre, then moves 5 px every 40 ms for ten steps, about 400 ms of
    // dragging in all.
    QTest::mousePress(pSlider, Qt::LeftButton, {}, pos);
    for (int i = 0; i < 10; ++i) {
        pos.rx() += 5;
        QTest::mouseMove(pSlider, pos);
        QTest::qWait(40);
    }
    QTest::mouseRelease(pSlider, Qt::LeftButton, {}, pos);

    const std::vector<SReport>& reports = m_sink.m_reports;
    ASSERT_GE(reports.size(), 3u);
    // The drag opens with a mode 2 report and closes with a mode 4 report carrying the slider's
    // final value. Reports in between have mode 3.
    EXPECT_EQ(reports.front().nMode, 2);
    EXPECT_EQ(reports.back().nMode, 4);
    EXPECT_EQ(reports.back().nValue, pSlider->value());
    EXPECT_GT(reports.back().nValue, 0);
    EXPECT_EQ(pRow->GetEdit()->text(), QString::number(pSlider->value()));
    // Values during the drag come from a 100 ms timer: no more of them than
    // the drag had timer periods.
    size_t nDuring = 0;
    for (size_t i = 1; i + 1 < reports.size(); ++i) {
        EXPECT_EQ(reports[i].nMode, 3);
        EXPECT_EQ(reports[i].nId, 1804);
        ++nDuring;
    }
    EXPECT_GE(nDuring, 1u);
    // Example: a drag lasting 420 ms from the first report to the last allows at most 420 / 100 +
    // 1 = 5 values during it.
    EXPECT_LE(nDuring, static_cast<size_t>((reports.back().nTime - reports.front().nTime) / 100 + 1));
    EXPECT_FALSE(pRow->IsBusy());
    // The drag is over: nothing more arrives.
    const size_t nCount = reports.size();
    // Waits more than two timer periods, so a timer still running would have added a report.
    QTest::qWait(250);
    EXPECT_EQ(m_sink.m_reports.size(), nCount);
}

TEST_F(TaskPanel, AClickOnTheTrackReportsOnce)
{
    CTaskSliderDlg* pRow = AddSlider(1700, 0, -100, 100);
    Show();
    CCustomSliderCtrl* pSlider = pRow->GetSlider();
    // Clicks the track 4 px from its right end, at the thumb's height and away from the thumb.
    // That gives one report with mode 1.
    QTest::mouseClick(pSlider, Qt::LeftButton, {}, QPoint(pSlider->width() - 4, pSlider->GetThumbRect().center().y()));
    ASSERT_EQ(m_sink.m_reports.size(), 1u);
    EXPECT_EQ(m_sink.m_reports[0].nMode, 1);
    EXPECT_EQ(m_sink.m_reports[0].nValue, pSlider->value());
    EXPECT_NE(pSlider->value(), 0);
}

// The number a value box shows fits its box with the sign: a box too narrow
// scrolls its text to keep the cursor after the last digit, which hid the
// minus sign of "-100". Read from the edit itself after it painted (the
// edit scrolls while painting): with nothing scrolled the cursor after the
// text stands at least the text's width from the left.
::testing::AssertionResult ShowsWholeNumber(QLineEdit* pEdit, const QString& strNumber)
{
    // repaint paints at once, and the edit settles its scrolling while it paints, so the cursor
    // read afterwards reflects that scrolling.
    pEdit->repaint();
    if (pEdit->text() != strNumber)
        return ::testing::AssertionFailure() << "shows \"" << pEdit->text().toStdString() << "\"";
    const int nText = pEdit->fontMetrics().horizontalAdvance(strNumber);
    // If the edit scrolled the text left to keep the cursor in view, the cursor's x falls below
    // the text's width and the test fails.
    const int nCursor = pEdit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    if (pEdit->cursorPosition() != strNumber.size() || nCursor < nText)
        return ::testing::AssertionFailure()
            << "\"" << strNumber.toStdString() << "\" (" << nText << " px) scrolled in a box of " << pEdit->width()
            << " px: the cursor after it is at " << nCursor;
    return ::testing::AssertionSuccess();
}

TEST_F(TaskPanel, AValueOfMinus100ReadsMinus100AndATrackClickStepsFromIt)
{
    CTaskSliderDlg* pRow = AddSlider(1840, 0, -100, 100);
    Show();
    // -100 is the longest number in this range: four characters with the sign.
    pRow->SetValue(-100);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ShowsWholeNumber(pRow->GetEdit(), QStringLiteral("-100")));
    // The box grew into the slider, not over the arrows.
    EXPECT_LE(pRow->GetSlider()->geometry().right(), pRow->GetEdit()->geometry().left());
    EXPECT_LE(pRow->GetEdit()->geometry().right(), pRow->GetDownButton()->geometry().left());

    CCustomSliderCtrl* pSlider = pRow->GetSlider();
    // A track click right of the thumb moves the value from -100 to -90 and reports it once. The
    // box must still show the shorter number unscrolled.
    QTest::mouseClick(pSlider, Qt::LeftButton, {}, QPoint(pSlider->width() - 4, pSlider->GetThumbRect().center().y()));
    ASSERT_EQ(m_sink.m_reports.size(), 1u);
    EXPECT_EQ(m_sink.m_reports[0].nValue, -90);
    EXPECT_TRUE(ShowsWholeNumber(pRow->GetEdit(), QStringLiteral("-90")));

    // Every row sizes its box for the longest number of its own range.
    struct Range {
        int32_t nMin, nMax;
    };
    // Both ends of each range are tried, e.g. -1000 and 1000 for the third. Each row starts at its
    // minimum.
    for (const Range& r : { Range { -200, 200 }, Range { 0, 300 }, Range { -1000, 1000 }, Range { 10, 300 } }) {
        CTaskSliderDlg* pOther = AddSlider(1912, r.nMin, r.nMin, r.nMax);
        QCoreApplication::processEvents();
        for (const int32_t nValue : { r.nMin, r.nMax }) {
            pOther->SetValue(nValue);
            EXPECT_TRUE(ShowsWholeNumber(pOther->GetEdit(), QString::number(nValue))) << r.nMin << ".." << r.nMax;
        }
    }
    // The temperature and tint pair is checked as well: five digits in the first box and a
    // negative tint in the second.
    auto* pPair = new CTaskEditDlg2;
    ASSERT_TRUE(pPair->Create(m_pGroup, &m_sink));
    QCoreApplication::processEvents();
    for (const char* pszValue : { "11000", "2000" }) {
        pPair->GetEdit(0)->setText(QString::fromLatin1(pszValue));
        EXPECT_TRUE(ShowsWholeNumber(pPair->GetEdit(0), QString::fromLatin1(pszValue)));
    }
    pPair->GetEdit(1)->setText(QStringLiteral("-500"));
    EXPECT_TRUE(ShowsWholeNumber(pPair->GetEdit(1), QStringLiteral("-500")));
    m_panel.grab().save(QString::fromStdString(ScreenshotPath("task-panel-minus-100.png")));
}

TEST_F(TaskPanel, TypedValuesAndUpDownBurstsAreSentOnceAfterTheirDelay)
{
    CTaskSliderDlg* pRow = AddSlider(1805, 50, 0, 100);
    Show();
    // The delay runs from the last key, which starts the timer while it is
    // handled: the time read just before it is a bound the timer can never
    // beat, however late a loaded machine lets the test go on after it.
    Retype(pRow->GetEdit(), "15");
    const qint64 nLastKey = m_sink.m_clock.elapsed();
    QTest::keyClicks(pRow->GetEdit(), "0");
    EXPECT_TRUE(pRow->IsBusy());
    ASSERT_TRUE(WaitForReports(1));
    // The timer may fire up to 5 % early.
    EXPECT_GE(m_sink.m_reports[0].nTime - nLastKey, 470);
    // 150 typed into a 0..100 row is clamped to 100 in the report and on the slider. The box keeps
    // showing what was typed.
    EXPECT_EQ(m_sink.m_reports[0].nValue, 100);
    EXPECT_EQ(m_sink.m_reports[0].nMode, 1);
    EXPECT_EQ(pRow->GetEdit()->text(), "150");
    EXPECT_EQ(pRow->GetSlider()->value(), 100);

    m_sink.m_reports.clear();
    // A burst of clicks, each well within the delay of the one before.
    for (int i = 0; i < 2; ++i)
        QTest::mouseClick(pRow->GetDownButton(), Qt::LeftButton);
    // Read just before the last click, which restarts the delay.
    const qint64 nLastClick = m_sink.m_clock.elapsed();
    QTest::mouseClick(pRow->GetDownButton(), Qt::LeftButton);
    // Nothing is sent during the burst. Three steps down from 100 show 97 in the box at once.
    EXPECT_TRUE(m_sink.m_reports.empty());
    EXPECT_EQ(pRow->GetEdit()->text(), "97");
    ASSERT_TRUE(WaitForReports(1));
    // The report arrives no sooner than 280 ms after the last click.
    EXPECT_GE(m_sink.m_reports[0].nTime - nLastClick, 280);
    // Waits another 100 ms to show that the burst gives one report, not one per click.
    QTest::qWait(100);
    ASSERT_EQ(m_sink.m_reports.size(), 1u);
    EXPECT_EQ(m_sink.m_reports[0].nValue, 97);
    EXPECT_EQ(pRow->GetSlider()->value(), 97);
}

TEST_F(TaskPanel, EditsDropWhatTheyDoNotTake)
{
    CTaskSliderDlg* pRow = AddSlider(1804, 12, -100, 100);
    auto* pPair = new CTaskEditDlg2;
    ASSERT_TRUE(pPair->Create(m_pGroup, &m_sink));
    Show();

    struct SCase {
        QLineEdit* pEdit;
        const char* pszBefore;
        int nCaret;
        char chTyped;
        const char* pszAfter;
    };
    const SCase cases[] = {
        { pRow->GetEdit(), "12", 2, '-', "12" }, // caret not at the start
        { pRow->GetEdit(), "12", 0, '-', "-12" },
        { pRow->GetEdit(), "-12", 0, '-', "-12" }, // a second minus
        { pRow->GetEdit(), "12", 2, 'a', "12" },
        { pRow->GetEdit(), "12", 2, '.', "12." },
        { pPair->GetEdit(1), "5", 0, '-', "5" }, // the tint takes no minus
        { pPair->GetEdit(1), "5", 1, '0', "50" },
    };
    // Each case focuses the edit, sets its text and caret directly, then types one character and
    // compares the result.
    for (const SCase& c : cases) {
        c.pEdit->setFocus();
        c.pEdit->setText(c.pszBefore);
        c.pEdit->setCursorPosition(c.nCaret);
        QTest::keyClick(c.pEdit, c.chTyped);
        EXPECT_EQ(c.pEdit->text().toStdString(), c.pszAfter) << c.pszBefore << " + " << c.chTyped;
    }
    // The document may still set a negative tint, and it is not sent back.
    m_sink.m_reports.clear();
    pPair->SetSecondValue(-120);
    EXPECT_EQ(pPair->GetEdit(1)->text(), "-120");
    EXPECT_TRUE(m_sink.m_reports.empty());
}

TEST_F(TaskPanel, TheTemperatureAndTintRowSendsEachValueAtOnceUnderItsOwnId)
{
    auto* pPair = new CTaskEditDlg2;
    ASSERT_TRUE(pPair->Create(m_pGroup, &m_sink));
    Show();
    EXPECT_EQ(pPair->GetControlId(), IDC_TEMPERATURE_TINT);
    Retype(pPair->GetEdit(0), "5000");
    Retype(pPair->GetEdit(1), "600");
    // Both edits report on keystrokes, so several reports are expected, not two.
    ASSERT_FALSE(m_sink.m_reports.empty());
    // Every keystroke that changes the value is sent; the last of each edit
    // is the value, clamped.
    const SReport& last = m_sink.m_reports.back();
    // The tint reports under the pair's id plus one. 600 typed is clamped to 500.
    EXPECT_EQ(last.nId, IDC_TEMPERATURE_TINT + 1);
    EXPECT_EQ(last.nValue, 500);
    // Scans for the temperature's id, because tint reports follow the temperature's last one.
    int32_t nTemperature = 0;
    for (const SReport& r : m_sink.m_reports)
        if (r.nId == IDC_TEMPERATURE_TINT)
            nTemperature = r.nValue;
    EXPECT_EQ(nTemperature, 5000);
}

TEST_F(TaskPanel, RightClickGoesBackToTheDefaultAndAlwaysSends)
{
    CTaskSliderDlg* pRow = AddSlider(1800, 100, 0, 300);
    Show();
    CCustomSliderCtrl* pSlider = pRow->GetSlider();
    // A right click with the row already at its default of 100 still sends one report, with mode
    // 1.
    QTest::mouseClick(pSlider, Qt::RightButton, {}, pSlider->rect().center());
    ASSERT_EQ(m_sink.m_reports.size(), 1u);
    EXPECT_EQ(m_sink.m_reports[0].nValue, 100);
    EXPECT_EQ(m_sink.m_reports[0].nMode, 1);

    // A value set from the document moves the slider without reporting.
    pRow->SetValue(250);
    EXPECT_EQ(pSlider->value(), 250);
    EXPECT_EQ(m_sink.m_reports.size(), 1u);
    QTest::mouseClick(pSlider, Qt::RightButton, {}, pSlider->rect().center());
    ASSERT_EQ(m_sink.m_reports.size(), 2u);
    EXPECT_EQ(m_sink.m_reports[1].nValue, 100);
    EXPECT_EQ(pSlider->value(), 100);
    EXPECT_EQ(pRow->GetEdit()->text(), "100");
}

TEST_F(TaskPanel, DocumentValuesWaitWhileTheUserIsChangingARow)
{
    CTaskSliderDlg* pRow = AddSlider(1802, 30, 0, 100);
    QStringList modes { "Contrast Detection", "Edge Detection", "Natural HDR" };
    auto* pCombo = new CTaskComboDlg;
    ASSERT_TRUE(pCombo->Create(m_pGroup, &m_sink, 1, modes));
    Show();

    // During a drag.
    CCustomSliderCtrl* pSlider = pRow->GetSlider();
    QPoint pos = pSlider->GetThumbRect().center();
    QTest::mousePress(pSlider, Qt::LeftButton, {}, pos);
    pos.rx() += 20;
    QTest::mouseMove(pSlider, pos);
    const int nDragged = pSlider->value();
    // A document value that arrives mid-drag is ignored. The slider keeps the dragged value, and
    // the release reports it.
    pRow->SetValue(90);
    EXPECT_EQ(pSlider->value(), nDragged);
    QTest::mouseRelease(pSlider, Qt::LeftButton, {}, pos);
    EXPECT_EQ(m_sink.m_reports.back().nValue, nDragged);

    // While a typed value waits.
    const size_t nBeforeTyping = m_sink.m_reports.size();
    Retype(pRow->GetEdit(), "64");
    // While the typed 64 waits for its delay, the document's 10 is dropped. Once 64 has been sent,
    // the same call is applied.
    pRow->SetValue(10);
    EXPECT_EQ(pRow->GetEdit()->text(), "64");
    ASSERT_TRUE(WaitForReports(nBeforeTyping + 1));
    EXPECT_EQ(m_sink.m_reports.back().nValue, 64);
    pRow->SetValue(10);
    EXPECT_EQ(pRow->GetEdit()->text(), "10");
    EXPECT_EQ(pSlider->value(), 10);

    // While the list is open.
    const size_t nCount = m_sink.m_reports.size();
    // While the popup is open, the document's choice is held back. After it closes, the same
    // choice applies, and neither call reports.
    pCombo->GetCombo()->showPopup();
    pCombo->SetValue(2);
    EXPECT_EQ(pCombo->GetCombo()->currentIndex(), 1);
    pCombo->GetCombo()->hidePopup();
    pCombo->SetValue(2);
    EXPECT_EQ(pCombo->GetCombo()->currentIndex(), 2);
    EXPECT_EQ(m_sink.m_reports.size(), nCount);
}

TEST_F(TaskPanel, EnterAndEscapeChangeNothing)
{
    // The panel sits in a dialog, so Return, Enter or Escape would accept or reject the dialog if
    // a row let them through.
    QDialog dialog;
    auto* pLayout = new QVBoxLayout(&dialog);
    m_panel.setParent(&dialog);
    pLayout->addWidget(&m_panel);
    CTaskSliderDlg* pRow = AddSlider(1700, 0, -100, 100);
    auto* pCheck = new CTaskCheckDlg;
    ASSERT_TRUE(pCheck->Create(1722, m_pGroup, &m_sink, QStringLiteral("Align Images"), 1));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, kEventWaitMs));

    for (QWidget* pTarget : std::vector<QWidget*> { pRow->GetEdit(), pCheck->GetCheckBox(), pRow->GetSlider() }) {
        for (Qt::Key key : { Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape }) {
            pTarget->setFocus();
            QTest::keyClick(pTarget, key);
            EXPECT_TRUE(dialog.isVisible()) << key;
            // A rejected dialog would also have result 0, so its staying visible is what shows
            // that Escape did not reject it.
            EXPECT_EQ(dialog.result(), 0) << key;
        }
    }
    EXPECT_EQ(pRow->GetEdit()->text(), "0");
    EXPECT_TRUE(pCheck->GetCheckBox()->isChecked());
    QTest::qWait(50);
    EXPECT_TRUE(m_sink.m_reports.empty());
    // The panel is a fixture member, so it is taken out of the dialog before the dialog, living on
    // the stack, destroys its children.
    m_panel.setParent(nullptr);
}

TEST_F(TaskPanel, CheckAndListRowsSendTheUsersChoice)
{
    auto* pCheck = new CTaskCheckDlg;
    ASSERT_TRUE(pCheck->Create(1810, m_pGroup, &m_sink, QStringLiteral("Color Detection"), 1));
    auto* pCombo = new CTaskComboDlg;
    ASSERT_TRUE(pCombo->Create(m_pGroup, &m_sink, 0, { "Contrast Detection", "Edge Detection", "Natural HDR" }));
    Show();
    // The box is at the right end, its text before it.
    QCheckBox* pBox = pCheck->GetCheckBox();
    // Clicks near the right end, where the box is, which reports unchecked (0). The following
    // SetValue restores checked without a report.
    QTest::mouseClick(pBox, Qt::LeftButton, {}, QPoint(pBox->width() - 8, pBox->height() / 2));
    pCheck->SetValue(1); // the document's state comes back
    EXPECT_TRUE(pCheck->GetCheckBox()->isChecked());
    pCombo->GetCombo()->setFocus();
    // Down in the closed list selects the next entry and reports index 1 under IDC_HDR_MODE.
    QTest::keyClick(pCombo->GetCombo(), Qt::Key_Down);
    ASSERT_EQ(m_sink.m_reports.size(), 2u);
    EXPECT_EQ((std::vector<int32_t> { m_sink.m_reports[0].nValue, m_sink.m_reports[0].nId }),
        (std::vector<int32_t> { 0, 1810 }));
    EXPECT_EQ((std::vector<int32_t> { m_sink.m_reports[1].nValue, m_sink.m_reports[1].nId }),
        (std::vector<int32_t> { 1, IDC_HDR_MODE }));
    // A list row reports -1 as its default.
    EXPECT_EQ(pCombo->GetDefaultValue(), -1);
}

// What a value box shows, read back from the window it is in: its most
// frequent colour (the background) and, inside its frame, the pixel
// farthest from that in luminance (the text's brightest or darkest point).
struct SBoxLook {
    // Most frequent colour in the grab.
    QColor background;
    // The pixel farthest in grey from the background.
    QColor text;
    // That pixel's grey distance from the background, 0 when every inner pixel matches it.
    int nContrast = 0;
};

SBoxLook LookOf(QWidget& window, const QLineEdit* pEdit)
{
    // The edit's rectangle in the window's coordinates. Grabbing the window rather than the edit
    // includes whatever the window paints behind it.
    const QRect box(pEdit->mapTo(&window, QPoint(0, 0)), pEdit->size());
    const QImage image = window.grab(box).toImage().convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    SBoxLook look;
    QRgb background = 0;
    int nMost = 0;
    // The most frequent colour is taken as the background. On a tie the lower QRgb wins, since the
    // map runs in key order and only a strictly greater count replaces the choice.
    for (const auto& [rgb, n] : counts)
        if (n > nMost)
            std::tie(background, nMost) = std::tie(rgb, n);
    look.background = QColor(background);
    // Skips two pixels on each side so the frame is not taken for text.
    for (int y = 2; y < image.height() - 2; ++y)
        for (int x = 2; x < image.width() - 2; ++x) {
            const int nContrast = std::abs(qGray(image.pixel(x, y)) - qGray(background));
            if (nContrast > look.nContrast) {
                look.nContrast = nContrast;
                look.text = QColor(image.pixel(x, y));
            }
        }
    return look;
}

// The value boxes of the rows, in a tab workspace with a style sheet as the
// main window has (a style sheet cuts the inheritance of colours from the
// rows): each shows its number on the row's background, light grey while
// it holds its default, white once changed, dim while the row is off.
TEST(TaskPanelRows, ValueBoxesShowTheirTextOnTheRowsBackground)
{
    CTestQtApp qt;
    CAppSettings settings;
    settings.ApplySkinColors();
    CRecordingSink sink;
    QTabWidget workspace;
    workspace.setDocumentMode(true);
    workspace.setStyleSheet(QStringLiteral("QTabWidget::pane { background: black; border: 0; }"));
    workspace.resize(285, 300);
    auto* pPanel = new CProcessingTaskPanel;
    workspace.addTab(pPanel, QStringLiteral("Project"));
    CTaskPanelGroup* pGroup = pPanel->AddTaskGroup("Microcontrast", true, true, QPixmap(), kGroupStateEnabled);
    auto* pRow = new CTaskSliderDlg;
    ASSERT_TRUE(pRow->Create(1800, pGroup, &sink, QStringLiteral("Strength"), 100, 0, 300, 10, 10));
    auto* pPair = new CTaskEditDlg2;
    ASSERT_TRUE(pPair->Create(pGroup, &sink));
    workspace.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&workspace, kEventWaitMs));

    // The expected row background and text greys for default, changed and disabled values.
    const QColor rowColour(0x28, 0x28, 0x28);
    const QColor defaultText(0xAA, 0xAA, 0xAA);
    const QColor changedText(0xFF, 0xFF, 0xFF);
    const QColor disabledText(0x78, 0x78, 0x78);
    // Processes events so state changes have repainted, checks the background exactly and the
    // text's grey within 24, and returns the contrast for comparison.
    auto expectLook = [&](const QLineEdit* pEdit, const QColor& text, const char* pszState) {
        QCoreApplication::processEvents();
        const SBoxLook look = LookOf(workspace, pEdit);
        EXPECT_EQ(look.background.name().toStdString(), rowColour.name().toStdString()) << pszState;
        // The text's core reaches its colour (give or take the smoothing of
        // the glyphs' edges), far from the background.
        EXPECT_NEAR(qGray(look.text.rgb()), qGray(text.rgb()), 24) << pszState << " " << look.text.name().toStdString();
        // The contrast must reach the grey gap less 24. For white text on 0x28: 255 - 40 - 24 =
        // 191.
        EXPECT_GE(look.nContrast, qGray(text.rgb()) - qGray(rowColour.rgb()) - 24) << pszState;
        return look.nContrast;
    };

    const int nDefault = expectLook(pRow->GetEdit(), defaultText, "slider at its default");
    expectLook(pPair->GetEdit(0), defaultText, "temperature at its default");
    expectLook(pPair->GetEdit(1), defaultText, "tint at its default");

    // A drag leaves the box showing the new value, white.
    CCustomSliderCtrl* pSlider = pRow->GetSlider();
    QPoint pos = pSlider->GetThumbRect().center();
    QTest::mousePress(pSlider, Qt::LeftButton, {}, pos);
    pos.rx() += 30;
    QTest::mouseMove(pSlider, pos);
    QTest::mouseRelease(pSlider, Qt::LeftButton, {}, pos);
    ASSERT_NE(pSlider->value(), 100);
    const int nChanged = expectLook(pRow->GetEdit(), changedText, "slider after a drag");
    // White and light grey stand 215 and 130 from the row's grey, so a changed value must stand
    // out by more than 30 over a default one.
    EXPECT_GT(nChanged, nDefault + 30) << "a changed value stands out more than a default one";
    pPair->SetSecondValue(25);
    expectLook(pPair->GetEdit(1), changedText, "tint changed");
    expectLook(pPair->GetEdit(0), defaultText, "temperature still at its default");

    // The right button goes back to the default.
    QTest::mouseClick(pSlider, Qt::RightButton, {}, pSlider->rect().center());
    expectLook(pRow->GetEdit(), defaultText, "slider back at its default");

    // A disabled row shows dim text even while it holds its default.
    pRow->Enable(false);
    expectLook(pRow->GetEdit(), disabledText, "slider row off");

    EXPECT_TRUE(workspace.grab().save(QString::fromStdString(ScreenshotPath("processing-panel-values.png"))));
}

TEST(TaskPanelRows, ThePanelPaletteSetsEveryColourRole)
{
    // A base in one loud colour: none of it may show through.
    QPalette base;
    // Every role in every group of the base, NoRole included, is set to magenta.
    for (int nRole = 0; nRole < QPalette::NColorRoles; ++nRole)
        base.setColor(static_cast<QPalette::ColorRole>(nRole), Qt::magenta);
    const QPalette palette = TaskPanelPalette(base);
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        for (int nRole = 0; nRole < QPalette::NColorRoles; ++nRole) {
            // NoRole is skipped. Every other role, in all three groups, must be replaced.
            if (nRole != QPalette::NoRole) {
                EXPECT_NE(palette.color(group, static_cast<QPalette::ColorRole>(nRole)), QColor(Qt::magenta))
                    << group << " " << nRole;
            }
        }
}

// ---------------------------------------------------------------------------
// Groups.

class TaskPanelGroups : public ::testing::Test {
protected:
    // Uses the sliders theme, whose check box rectangle the group tests read. The taller panel
    // leaves room for several open groups.
    TaskPanelGroups()
    {
        CAppSettings settings;
        settings.ApplySkinColors();
        m_panel.SetTheme(std::make_unique<CSlidersThemeLayer>());
        m_panel.resize(285, 700);
    }
    // Fills each group with a row, so that open groups have a body.
    void Fill()
    {
        // Row ids are 1900 plus the group's index. Only groups that exist at the time are filled,
        // so Fill follows AddTaskGroup.
        for (int i = 0; i < m_panel.GetGroupCount(); ++i) {
            auto* pRow = new CTaskSliderDlg;
            ASSERT_TRUE(pRow->Create(1900 + i, m_panel.GetGroup(i), &m_sink, "Strength", 0, 0, 100, 10, 10));
        }
        m_panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_panel, kEventWaitMs));
    }
    // Makes the shown panel the active window: its parts take the focus.
    void Activate()
    {
        // The test waits until Qt reports the panel active, since activation may arrive later than
        // the call.
        QApplication::setActiveWindow(&m_panel);
        ASSERT_TRUE(WaitFor([this] { return QApplication::activeWindow() == &m_panel; }));
    }
    static void ClickCaption(CTaskPanelGroup* pGroup, int x)
    {
        // Half the caption's height, x pixels from the group's left edge.
        QTest::mouseClick(pGroup, Qt::LeftButton, {}, QPoint(x, pGroup->GetCaptionHeight() / 2));
    }
    static QColor CaptionColour(CTaskPanelGroup* pGroup)
    {
        // Samples a point 5 px from the right and 2 px from the top, inside the caption.
        const QImage image = pGroup->grab().toImage();
        return image.pixelColor(image.width() - 5, 2);
    }

    CTestQtApp m_qt;
    CRecordingSink m_sink;
    CProcessingTaskPanel m_panel;
};

TEST_F(TaskPanelGroups, OpeningAGroupClosesTheOtherTaskGroupsOnlyWithOneGroupOpen)
{
    // Group 0 has no check box. Groups 1 and 2 are open task groups, and group 3 is a closed task
    // group.
    m_panel.AddTaskGroup("Navigator", false, true, QPixmap(), 1);
    for (const char* pszName : { "Microcontrast", "Details" })
        m_panel.AddTaskGroup(pszName, true, true, QPixmap(), 1);
    m_panel.AddTaskGroup("Smoothing", true, false, QPixmap(), 1);
    Fill();
    QSignalSpy closed(&m_panel, &CProcessingTaskPanel::groupClosed);
    QSignalSpy toggled(&m_panel, &CProcessingTaskPanel::groupToggled);

    // Several may stay open without the flag.
    ClickCaption(m_panel.GetGroup(3), 60);
    // Bit n of the mask is group n, so 0b1111 means all four are open.
    EXPECT_EQ(m_panel.GetExpandedGroups(), 0b1111u);
    EXPECT_EQ(closed.count(), 0);
    // A second click closes group 3 again, giving 0b0111.
    ClickCaption(m_panel.GetGroup(3), 60);
    EXPECT_EQ(m_panel.GetExpandedGroups(), 0b0111u);

    // From here on, opening a task group closes the other task groups.
    m_panel.SetOneGroupOpen(true);
    closed.clear();
    toggled.clear();
    ClickCaption(m_panel.GetGroup(3), 60);
    // The navigator (no check box) stays open; both task groups close.
    EXPECT_EQ(m_panel.GetExpandedGroups(), 0b1001u);
    ASSERT_EQ(closed.count(), 2);
    // Each closed group's index comes in order. The opening of group 3 is the third toggle, with
    // true.
    EXPECT_EQ(closed[0][0].toInt(), 1);
    EXPECT_EQ(closed[1][0].toInt(), 2);
    ASSERT_EQ(toggled.count(), 3);
    EXPECT_EQ(toggled[2][0].toBool(), true);
    EXPECT_EQ(toggled[2][1].toInt(), 3);
}

TEST_F(TaskPanelGroups, GroupToggledArrivesBeforeTheChange)
{
    m_panel.AddTaskGroup("Vignette", true, false, QPixmap(), 1);
    Fill();
    std::vector<bool> seenExpanded;
    QObject::connect(&m_panel, &CProcessingTaskPanel::groupToggled,
        [&](bool, int nGroup) { seenExpanded.push_back(m_panel.GetGroup(nGroup)->IsExpanded()); });
    m_panel.ExpandGroup(m_panel.GetGroup(0), true);
    m_panel.ExpandGroup(m_panel.GetGroup(0), false);
    // Each toggle is seen while the group still has its old state: closed before it opens, open
    // before it closes.
    EXPECT_EQ(seenExpanded, (std::vector<bool> { false, true }));
}

TEST_F(TaskPanelGroups, ExpandedMasksRoundTrip)
{
    // 34 groups, two more than the mask's 32 bits. Only the last one starts open.
    for (int i = 0; i < 34; ++i)
        m_panel.AddTaskGroup(QString::number(i), false, i == 33, QPixmap(), 1);
    // 0x80000001 sets the first and the thirty-second group, so the top bit is checked as well.
    for (uint32_t nMask : { 0u, 1u, 0b1010u, 0x80000001u, 0xFFFFFFFFu }) {
        m_panel.SetExpandedGroups(nMask);
        EXPECT_EQ(m_panel.GetExpandedGroups(), nMask);
    }
    // Groups past the mask's bits keep their state.
    EXPECT_TRUE(m_panel.GetGroup(33)->IsExpanded());
    EXPECT_FALSE(m_panel.GetGroup(32)->IsExpanded());
}

TEST_F(TaskPanelGroups, TheCaptionsRightEndSwitchesTheTaskAndNeverToggles)
{
    m_panel.AddTaskGroup("Sharpness", true, false, QPixmap(), 1);
    m_panel.AddTaskGroup("Image", true, true, QPixmap(), 5); // no box drawn
    m_panel.AddTaskGroup("Navigator", false, true, QPixmap(), 1);
    Fill();
    QSignalSpy buttons(&m_panel, &CProcessingTaskPanel::taskPanelButton);
    struct SCase {
        int nGroup;
        int nFromRight;
        bool bDouble;
        int nButtons;
        bool bExpandedAfter;
    };
    const SCase cases[] = {
        { 0, 1, false, 1, false }, { 0, 30, false, 1, false },
        { 0, 31, false, 0, true }, // just left of the switch: toggles
        { 1, 10, false, 1, true }, { 1, 10, true, 1, true }, // a double click as well
        { 2, 10, false, 0, false }, // no check box: an ordinary caption click
    };
    for (const SCase& c : cases) {
        buttons.clear();
        CTaskPanelGroup* pGroup = m_panel.GetGroup(c.nGroup);
        // Measured from the group's right edge at half the caption's height. At 30 px the click is
        // still on the switch; at 31 px it is not.
        const QPoint pos(pGroup->width() - c.nFromRight, pGroup->GetCaptionHeight() / 2);
        if (c.bDouble)
            QTest::mouseDClick(pGroup, Qt::LeftButton, {}, pos);
        else
            QTest::mouseClick(pGroup, Qt::LeftButton, {}, pos);
        // Only whether any button signal came is compared, so a double click may send more than
        // one.
        EXPECT_EQ(buttons.count() > 0 ? 1 : 0, c.nButtons) << c.nGroup << " " << c.nFromRight;
        if (c.nButtons > 0) {
            EXPECT_EQ(buttons[0][0].toInt(), c.nGroup);
        }
        EXPECT_EQ(pGroup->IsExpanded(), c.bExpandedAfter) << c.nGroup << " " << c.nFromRight;
        // The box shows the document's state, not the click.
        EXPECT_EQ(pGroup->GetItemData(), c.nGroup == 1 ? 5u : 1u);
    }
}

// Grey means equal channels, whatever the brightness.
bool IsGrey(const QColor& c)
{
    return c.red() == c.green() && c.green() == c.blue();
}

// Counts the pixels with lightness over 230 inside the rectangle, edges included.
int CountNearWhite(const QImage& image, const QRect& rect)
{
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            n += image.pixelColor(x, y).lightness() > 230 ? 1 : 0;
    return n;
}

TEST_F(TaskPanelGroups, NavigatorAndNeutralTasksDrawGreyAndTheBoxFollowsTheTaskState)
{
    CTaskPanelGroup* pNavigator = m_panel.AddTaskGroup("Navigator", false, true, QPixmap(), 1);
    CTaskPanelGroup* pTask = m_panel.AddTaskGroup("Vignette", true, false, QPixmap(), 0);
    Fill();

    const QColor navigator = CaptionColour(pNavigator);
    EXPECT_TRUE(IsGrey(navigator)) << navigator.name().toStdString();
    const QColor task = CaptionColour(pTask);
    // A task caption is tinted red, with red above blue by more than 100.
    EXPECT_GT(task.red(), task.blue() + 100) << task.name().toStdString();

    // The box shrunk by a pixel on each side, so its border does not count as a mark.
    const QRect box = CSlidersThemeLayer::CheckBoxRect(pTask->GetCaptionRect()).adjusted(1, 1, -1, -1);
    struct SCase {
        uint32_t nData;
        bool bGreyCaption;
        bool bGreyBox;
        bool bMark;
    };
    const SCase cases[] = {
        { 0, false, false, false }, { kGroupStateEnabled, false, false, true },
        { kGroupStateNeutral, true, true, false },
        { kGroupStateNeutral | kGroupStateEnabled, true, true, true }, // on, still grey until no longer neutral
    };
    for (const SCase& c : cases) {
        pTask->SetItemData(c.nData);
        const QImage image = pTask->grab().toImage();
        const QColor caption = image.pixelColor(image.width() - 5, 2);
        EXPECT_EQ(IsGrey(caption), c.bGreyCaption) << c.nData;
        const QColor boxColour = image.pixelColor(box.left() + 1, box.top() + 1);
        EXPECT_EQ(IsGrey(boxColour), c.bGreyBox) << c.nData << " " << boxColour.name().toStdString();
        // More than four near-white pixels inside the box are taken as the check mark.
        EXPECT_EQ(CountNearWhite(image, box) > 4, c.bMark) << c.nData;
    }
}

TEST_F(TaskPanelGroups, TheCaptionUnderTheMouseLightsUp)
{
    CTaskPanelGroup* pGroup = m_panel.AddTaskGroup("Sharpness", true, true, QPixmap(), 1);
    Fill();
    const QColor normal = CaptionColour(pGroup);
    // An X server reports the pointer's moves a moment later.
    QTest::mouseMove(pGroup, QPoint(60, pGroup->GetCaptionHeight() / 2));
    EXPECT_TRUE(WaitFor([&] { return pGroup->IsHot(); }));
    const QColor hot = CaptionColour(pGroup);
    // Under the mouse the caption is brighter: red plus green rises.
    EXPECT_GT(hot.red() + hot.green(), normal.red() + normal.green());
    QTest::mouseMove(pGroup, QPoint(60, pGroup->GetCaptionHeight() + 5));
    EXPECT_TRUE(WaitFor([&] { return !pGroup->IsHot(); }));
}

TEST_F(TaskPanelGroups, SlidersPlacedInAGroupReachThePanelsOwner)
{
    CTaskPanelGroup* pGroup = m_panel.AddTaskGroup("Navigator", false, true, QPixmap(), 1);
    auto* pZoom = new CCustomSliderCtrl;
    pZoom->setRange(0, 18);
    pZoom->setFixedSize(285, 27);
    pGroup->AddControl(pZoom, 2);
    m_panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_panel, kEventWaitMs));
    // One arrow key on the slider gives two hScroll signals: a line step with 1, then the end of
    // scrolling.
    QSignalSpy scrolls(&m_panel, &CProcessingTaskPanel::hScroll);
    pZoom->setFocus();
    QTest::keyClick(pZoom, Qt::Key_Right);
    ASSERT_EQ(scrolls.count(), 2);
    EXPECT_EQ(scrolls[0][0].value<QWidget*>(), pZoom);
    EXPECT_EQ(scrolls[0][1].toInt(), static_cast<int>(ESliderScroll::Line));
    EXPECT_EQ(scrolls[0][2].toInt(), 1);
    EXPECT_EQ(scrolls[1][1].toInt(), static_cast<int>(ESliderScroll::EndScroll));
}

TEST_F(TaskPanelGroups, TabReachesEachCaptionItsBoxAndTheRowsOfOpenGroups)
{
    m_panel.AddTaskGroup("Navigator", false, true, QPixmap(), 1);
    m_panel.AddTaskGroup("Microcontrast", true, true, QPixmap(), 1);
    m_panel.AddTaskGroup("Details", true, false, QPixmap(), 0);
    m_panel.AddTaskGroup("Image", true, true, QPixmap(), 5); // no box drawn
    Fill();
    Activate();
    const std::vector<QWidget*> expected = ExpectedTabOrder(m_panel);
    // Navigator: caption, slider, number; Microcontrast: caption, box,
    // slider, number; Details (closed): caption, box; Image: caption (no
    // box), slider, number.
    ASSERT_EQ(expected.size(), 12u) << Describe(expected);

    // Starts on the first expected part and presses Tab one time fewer than there are parts, so
    // the walk ends on the last part.
    expected.front()->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), expected.front());
    std::vector<QWidget*> forward = WalkFocus(expected.size() - 1, Qt::Key_Tab);
    forward.insert(forward.begin(), expected.front());
    EXPECT_EQ(forward, expected) << "reached: " << Describe(forward) << "\nexpected: " << Describe(expected);
    // The backward walk starts where the forward walk ended, on the last part.
    std::vector<QWidget*> back = WalkFocus(expected.size() - 1, Qt::Key_Backtab, Qt::ShiftModifier);
    back.insert(back.begin(), expected.back());
    EXPECT_EQ(back, std::vector<QWidget*>(expected.rbegin(), expected.rend())) << "reached: " << Describe(back);

    // A click on a caption works as before: it lands on the group, never
    // on a part.
    ClickCaption(m_panel.GetGroup(2), 60);
    EXPECT_TRUE(m_panel.GetGroup(2)->IsExpanded());
    EXPECT_EQ(qobject_cast<CTaskPanelCaptionPart*>(QApplication::focusWidget()), nullptr);
}

TEST_F(TaskPanelGroups, CaptionKeysOpenAndCloseTheGroupAndTheBoxSwitchesTheTask)
{
    m_panel.SetOneGroupOpen(true);
    m_panel.AddTaskGroup("Navigator", false, true, QPixmap(), 1);
    m_panel.AddTaskGroup("Microcontrast", true, true, QPixmap(), 1);
    m_panel.AddTaskGroup("Details", true, false, QPixmap(), 0);
    Fill();
    Activate();
    QSignalSpy buttons(&m_panel, &CProcessingTaskPanel::taskPanelButton);
    CTaskPanelGroup* pDetails = m_panel.GetGroup(2);
    struct SCase {
        ECaptionPart part;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        uint32_t nExpandedAfter;
        int nButtons;
    };
    const SCase cases[] = {
        // Opening "Details" closes "Microcontrast"; the navigator stays.
        { ECaptionPart::Caption, Qt::Key_Space, {}, 0b101u, 0 },
        { ECaptionPart::Caption, Qt::Key_Return, {}, 0b001u, 0 },
        { ECaptionPart::Caption, Qt::Key_Enter, Qt::KeypadModifier, 0b101u, 0 },
        { ECaptionPart::Caption, Qt::Key_Space, Qt::ControlModifier, 0b101u, 0 },
        // The box switches the task and never opens or closes the group.
        { ECaptionPart::CheckBox, Qt::Key_Space, {}, 0b101u, 1 },
        { ECaptionPart::CheckBox, Qt::Key_Return, {}, 0b101u, 0 },
    };
    // The cases run in order on the same group, each from the state the one before left. Space
    // opens Details, Return closes it, keypad Enter opens it and Ctrl+Space leaves it open. Space
    // on the box sends a button without changing the mask.
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "part " << static_cast<int>(c.part) << " key " << c.key);
        buttons.clear();
        QWidget* pPart = c.part == ECaptionPart::Caption ? pDetails->GetCaptionPart() : pDetails->GetCheckBoxPart();
        pPart->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(pPart->hasFocus());
        QTest::keyClick(pPart, c.key, c.modifiers);
        EXPECT_EQ(m_panel.GetExpandedGroups(), c.nExpandedAfter);
        ASSERT_EQ(buttons.count(), c.nButtons);
        if (c.nButtons > 0) {
            EXPECT_EQ(buttons[0][0].toInt(), 2);
        }
        // Focus stays on the part after every key.
        EXPECT_TRUE(pPart->hasFocus());
    }
    // A caption whose box is not drawn has no box to reach.
    CTaskPanelGroup* pImage = m_panel.AddTaskGroup("Image", true, true, QPixmap(), 5);
    // Item data 5 hides the box part, and data 1 shows it.
    EXPECT_FALSE(pImage->GetCheckBoxPart()->isVisibleTo(pImage));
    pImage->SetItemData(1);
    EXPECT_TRUE(pImage->GetCheckBoxPart()->isVisibleTo(pImage));
}

// Posts a copy of each key event the way an accessibility bridge that
// listens to the keyboard does: a copy without the original's time stamp,
// sent again later from the event loop. A bridge holds the original back;
// with bPassOriginal it lets it through as well, so that the press arrives
// twice.
class CRepostingBridge : public QObject {
public:
    explicit CRepostingBridge(bool bPassOriginal)
        : m_bPassOriginal(bPassOriginal)
    {
        qApp->installEventFilter(this);
    }
    ~CRepostingBridge() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* pTarget, QEvent* pEvent) override
    {
        // Only spontaneous key events are copied. Events posted with postEvent are not
        // spontaneous, so the copies pass through untouched and are not copied again.
        if (!pEvent->spontaneous() || (pEvent->type() != QEvent::KeyPress && pEvent->type() != QEvent::KeyRelease))
            return false;
        const auto* pKey = static_cast<const QKeyEvent*>(pEvent);
        QCoreApplication::postEvent(pTarget,
            new QKeyEvent(pKey->type(), pKey->key(), pKey->modifiers(), pKey->nativeScanCode(),
                pKey->nativeVirtualKey(), pKey->nativeModifiers(), pKey->text(), pKey->isAutoRepeat(), pKey->count()));
        // Returning true drops the original, so only the posted copy arrives.
        return !m_bPassOriginal;
    }

private:
    bool m_bPassOriginal;
};

TEST_F(TaskPanelGroups, AKeyActsOnceWhenABridgePostsItsPressAgain)
{
    m_panel.AddTaskGroup("Details", true, false, QPixmap(), 0);
    Fill();
    Activate();
    CTaskPanelGroup* pGroup = m_panel.GetGroup(0);
    QSignalSpy toggled(&m_panel, &CProcessingTaskPanel::groupToggled);
    QSignalSpy buttons(&m_panel, &CProcessingTaskPanel::taskPanelButton);
    for (const bool bPassOriginal : { false, true }) {
        SCOPED_TRACE(bPassOriginal ? "the original and its copy arrive" : "only the copy arrives");
        for (QWidget* pPart : std::vector<QWidget*> { pGroup->GetCaptionPart(), pGroup->GetCheckBoxPart() }) {
            QSignalSpy& spy = pPart == pGroup->GetCaptionPart() ? toggled : buttons;
            spy.clear();
            pPart->setFocus(Qt::TabFocusReason);
            CRepostingBridge bridge(bPassOriginal);
            for (int nPress = 1; nPress <= 2; ++nPress) {
                // Press and release are sent separately, with the loop run after each, so a posted
                // copy is delivered before the next key. Each full press must add exactly one
                // signal.
                QTest::keyPress(pPart, Qt::Key_Space);
                QCoreApplication::processEvents();
                QTest::keyRelease(pPart, Qt::Key_Space);
                QCoreApplication::processEvents();
                EXPECT_EQ(spy.count(), nPress) << pPart->accessibleDescription().toStdString();
            }
        }
    }
    // The window's shortcuts never see the caption's keys.
    QShortcut space(QKeySequence(Qt::Key_Space), &m_panel);
    QSignalSpy fired(&space, &QShortcut::activated);
    pGroup->GetCaptionPart()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(pGroup->GetCaptionPart(), Qt::Key_Space);
    EXPECT_EQ(fired.count(), 0);
}

// The number of white pixels on the outline of the rectangle.
int WhiteOnOutline(const QImage& image, const QRect& rect)
{
    // Counts each border pixel once: the top and bottom rows with their corners, the sides without
    // them. A full outline is 2 * (w + h) - 4.
    int n = 0;
    for (int x = rect.left(); x <= rect.right(); ++x)
        n += (image.pixel(x, rect.top()) == 0xFFFFFFFFu) + (image.pixel(x, rect.bottom()) == 0xFFFFFFFFu);
    for (int y = rect.top() + 1; y < rect.bottom(); ++y)
        n += (image.pixel(rect.left(), y) == 0xFFFFFFFFu) + (image.pixel(rect.right(), y) == 0xFFFFFFFFu);
    return n;
}

TEST_F(TaskPanelGroups, TheFocusedPartShowsAFrameAndTellsAScreenReaderWhatItIs)
{
    m_panel.AddTaskGroup("Navigator", false, true, QPixmap(), 1);
    CTaskPanelGroup* pGroup = m_panel.AddTaskGroup("Details", true, false, QPixmap(), 0);
    Fill();
    Activate();
    const QRect caption = pGroup->GetCaptionRect();
    // The caption's frame starts 2 px in from the caption's left and 3 px down. It ends 5 px
    // before the box and is 5 px shorter than the caption.
    const QRect captionFrame(caption.left() + 2, caption.top() + 3,
        CSlidersThemeLayer::CheckBoxRect(caption).left() - 5 - (caption.left() + 2) + 1, caption.height() - 5);
    // The box's frame reaches 3 px out at the top and left and 2 px at the bottom and right.
    const QRect boxFrame = CSlidersThemeLayer::CheckBoxRect(caption).adjusted(-3, -3, 2, 2);
    struct SCase {
        QWidget* pFocus;
        bool bCaptionFrame;
        bool bBoxFrame;
    };
    const SCase cases[] = {
        { m_panel.GetGroup(0)->GetCaptionPart(), false, false },
        { pGroup->GetCaptionPart(), true, false },
        { pGroup->GetCheckBoxPart(), false, true },
    };
    for (const SCase& c : cases) {
        c.pFocus->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(WaitFor([&] { return c.pFocus->hasFocus(); }));
        QCoreApplication::processEvents();
        const QImage image = pGroup->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // Example: a 20 by 10 frame has 2 * 30 - 4 = 56 outline pixels.
        const int nCaptionOutline = 2 * (captionFrame.width() + captionFrame.height()) - 4;
        const int nBoxOutline = 2 * (boxFrame.width() + boxFrame.height()) - 4;
        EXPECT_EQ(WhiteOnOutline(image, captionFrame) == nCaptionOutline, c.bCaptionFrame)
            << WhiteOnOutline(image, captionFrame) << " of " << nCaptionOutline;
        EXPECT_EQ(WhiteOnOutline(image, boxFrame) == nBoxOutline, c.bBoxFrame)
            << WhiteOnOutline(image, boxFrame) << " of " << nBoxOutline;
        const QString strFolder = QString::fromStdString(TestHomeFolder() + "/../screenshots");
        ASSERT_TRUE(QDir().mkpath(strFolder));
        if (c.pFocus == pGroup->GetCheckBoxPart())
            image.save(strFolder + "/panel-caption-box-focus.png");
        else if (c.bCaptionFrame)
            image.save(strFolder + "/panel-caption-focus.png");
    }

    // The caption is a button that opens and closes the group, the box a
    // check box that follows the task's state; both are named after the
    // caption, say which key works them and can be pressed.
    QAccessibleInterface* pCaption = QAccessible::queryAccessibleInterface(pGroup->GetCaptionPart());
    QAccessibleInterface* pBox = QAccessible::queryAccessibleInterface(pGroup->GetCheckBoxPart());
    ASSERT_NE(pCaption, nullptr);
    ASSERT_NE(pBox, nullptr);
    EXPECT_EQ(pCaption->role(), QAccessible::Button);
    EXPECT_EQ(pBox->role(), QAccessible::CheckBox);
    for (QAccessibleInterface* p : { pCaption, pBox }) {
        EXPECT_EQ(p->text(QAccessible::Name), QStringLiteral("Details"));
        EXPECT_TRUE(p->text(QAccessible::Description).contains(QStringLiteral("Space")));
        EXPECT_TRUE(p->state().focusable);
    }
    EXPECT_TRUE(pCaption->state().expandable);
    EXPECT_TRUE(pCaption->state().collapsed);
    EXPECT_FALSE(pCaption->state().expanded);
    ASSERT_NE(pCaption->actionInterface(), nullptr);
    // Pressing the caption through the accessibility interface opens the group and swaps collapsed
    // for expanded.
    pCaption->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(pGroup->IsExpanded());
    EXPECT_TRUE(pCaption->state().expanded);
    EXPECT_FALSE(pCaption->state().collapsed);

    EXPECT_TRUE(pBox->state().checkable);
    EXPECT_FALSE(pBox->state().checked);
    // The box's checked state follows the group's data, not clicks.
    pGroup->SetItemData(kGroupStateEnabled);
    EXPECT_TRUE(pBox->state().checked);
    QSignalSpy buttons(&m_panel, &CProcessingTaskPanel::taskPanelButton);
    ASSERT_NE(pBox->actionInterface(), nullptr);
    // The toggle action sends a button signal, as Space on the box does.
    pBox->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(buttons.count(), 1);
}

TEST(TaskPanelRows, SizesFollowTheLayoutsInDialogUnits)
{
    CTestQtApp qt;
    struct SCase {
        int nTemplate;
        QSize pixels;
    };
    // 179 units across are 268.5 pixels, rounded up; 21 down are 34.1.
    const SCase cases[] = {
        { IDD_TASK_SLIDER, QSize(269, 34) },
        { IDD_TASK_EDIT2, QSize(269, 24) },
        { IDD_TASK_CAPTION, QSize(269, 39) },
        { IDD_TASK_SEPARATOR, QSize(269, 10) },
    };
    for (const SCase& c : cases) {
        const QSize units = RowTemplateSize(c.nTemplate);
        EXPECT_EQ(DialogSize(units.width(), units.height()), c.pixels) << c.nTemplate;
    }
    CProcessingTaskPanel panel;
    // Create fails without a group. CreateRow fails for template 999.
    EXPECT_FALSE(CTaskSliderDlg().Create(1700, nullptr, nullptr, "x", 0, 0, 1, 1, 1));
    EXPECT_FALSE(CTaskPanelDlg().CreateRow(999, 1700, panel.AddTaskGroup("g", true, true, QPixmap(), 1)));
}

TEST(TaskPanelRows, GroupIconsComeFromTheProgramsPictures)
{
    CTestQtApp qt;
    CProcessingTaskPanel panel;
    struct SCase {
        uint32_t nId;
        bool bAsk;
        bool bIcon;
    };
    // Id 1607 has an icon only when one is asked for. Id 1609 has none even when asked.
    const SCase cases[] = { { 1607, true, true }, { 1607, false, false }, { 1609, true, false } };
    for (const SCase& c : cases) {
        CTaskPanelGroup* pGroup = panel.AddTaskGroup(c.nId, true, false, c.bAsk, 1);
        EXPECT_EQ(pGroup->HasIcon(), c.bIcon) << c.nId;
    }
}

TEST(BorderTabCtrl, TabFacesAreLightAtTheirOuterEdgeAndTheSelectedOneIsLighter)
{
    CTestQtApp qt;
    CBorderTabCtrl tabs;
    tabs.SetTabPadding(5, 4);
    tabs.resize(285, 200);
    tabs.addTab(new QWidget, "  One  ");
    tabs.addTab(new QWidget, "  Two  ");
    tabs.setCurrentIndex(0);
    tabs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs, kEventWaitMs));
    const QImage image = tabs.grab().toImage();
    const QRect strip = tabs.GetTabBar()->geometry();
    // Reads 3 px in from the tab's left, 2 px below its top or 1 px above its bottom, in the
    // grab's coordinates.
    auto faceAt = [&](int nTab, bool bTop) {
        const QRect tab = tabs.GetTabBar()->tabRect(nTab).translated(strip.topLeft());
        return image.pixelColor(tab.left() + 3, bTop ? tab.top() + 2 : tab.bottom() - 1);
    };
    // Selected: 0x1E1E1E mixed with white at the top, the face at the bottom.
    EXPECT_NEAR(faceAt(0, true).red(), CProcessingTabTheme::LightFace(0x1E1E1E).red(), 12);
    EXPECT_NEAR(faceAt(0, false).red(), 0x1E, 12);
    EXPECT_NEAR(faceAt(1, true).red(), CProcessingTabTheme::LightFace(0).red(), 12);
    EXPECT_NEAR(faceAt(1, false).red(), 0, 12);
    // LightFace of 0x1E1E1E is a grey of 120, the selected tab's expected top.
    EXPECT_EQ(CProcessingTabTheme::LightFace(0x1E1E1E), QColor(120, 120, 120));
    // The line between the strip and the pages, away from the tabs.
    EXPECT_EQ(image.pixelColor(strip.right() - 2, strip.bottom()), QColor(0x0A, 0x0A, 0x0A));
    // The pages start on the row just under the strip.
    EXPECT_EQ(tabs.GetPageRect().top(), strip.bottom() + 1);
}

QPixmap Icon(int nId)
{
    // A missing resource gives a null pixmap, and the group then draws without an icon.
    return QPixmap(QStringLiteral(":/editor/task-%1.png").arg(nId));
}

TEST(TaskPanelScreenshot, APanelOfGroupsAndRows)
{
    CTestQtApp qt;
    CAppSettings settings;
    settings.ApplySkinColors();
    CRecordingSink sink;
    QWidget window;
    window.resize(285, 640);
    auto* pLayout = new QVBoxLayout(&window);
    pLayout->setContentsMargins(0, 0, 0, 0);
    auto* pTabs = new CBorderTabCtrl;
    pTabs->SetTabPadding(5, 4);
    pLayout->addWidget(pTabs);

    auto* pPanel = new CProcessingTaskPanel;
    pPanel->SetTheme(std::make_unique<CSlidersThemeLayer>());
    pPanel->SetOneGroupOpen(true);
    // Item data 5 draws no box on this group.
    CTaskPanelGroup* pImage = pPanel->AddTaskGroup("Image Fusion", true, true, Icon(462), 5);
    (new CTaskComboDlg)->Create(pImage, &sink, 0, { "Contrast Detection", "Edge Detection", "Natural HDR" });
    (new CTaskCheckDlg)->Create(1722, pImage, &sink, QStringLiteral("Align Images"), 1);
    (new CTaskCheckDlg)->Create(1723, pImage, &sink, QStringLiteral("Remove ghosts"), 0);
    CTaskPanelGroup* pMicro = pPanel->AddTaskGroup("Microcontrast", true, true, Icon(459), 1);
    (new CTaskSliderDlg)->Create(1800, pMicro, &sink, QStringLiteral("Strength"), 100, 0, 300, 10, 10);
    (new CTaskSliderDlg)->Create(1801, pMicro, &sink, QStringLiteral("Noise Reduction"), 1, 0, 3, 1, 1);
    (new CTaskSeparatorDlg)->Create(pMicro);
    auto* pLights = new CTaskSliderDlg;
    pLights->Create(1804, pMicro, &sink, QStringLiteral("Lights"), 0, -100, 100, 10, 10);
    // The Lights row gets its negative value from code, which sends no report.
    pLights->SetValue(-35);
    CTaskPanelGroup* pDetails = pPanel->AddTaskGroup("Details", true, false, Icon(457), 3);
    (new CTaskSliderDlg)->Create(1814, pDetails, &sink, QStringLiteral("Small Contrasts"), 0, 0, 300, 25, 25);
    pPanel->AddTaskGroup("Dynamic Contrast", true, false, Icon(465), 0);
    CTaskPanelGroup* pLut = pPanel->AddTaskGroup("3D LUT", true, true, Icon(466), 1);
    (new CTaskCaptionDlg)->Create(1922, pLut, &sink, QStringLiteral("Warm film.cube"));
    auto* pBasic = new CProcessingTaskPanel;
    CTaskPanelGroup* pWhite = pBasic->AddTaskGroup("White Balance", true, true, Icon(1608), 1);
    (new CTaskEditDlg2)->Create(pWhite, &sink);
    // The empty Filters tab is added first and the others are inserted before it, giving HDR,
    // Basic, Filters.
    pTabs->addTab(new CProcessingTaskPanel, "  Filters  ");
    pTabs->insertTab(0, pPanel, "    HDR    ");
    pTabs->insertTab(1, pBasic, "   Basic   ");
    pTabs->setCurrentIndex(0);

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kEventWaitMs));
    const QImage image = window.grab().toImage();
    const QString strFolder = QString::fromStdString(TestHomeFolder() + "/../screenshots");
    ASSERT_TRUE(QDir().mkpath(strFolder));
    EXPECT_TRUE(image.save(strFolder + "/processing-panel.png"));
    // Building and showing the panel sends nothing to the sink.
    EXPECT_TRUE(sink.m_reports.empty());
    // The strip and the pages share the control: the page starts under the
    // strip.
    EXPECT_EQ(pTabs->GetPageRect().top(), pTabs->GetTabBar()->geometry().bottom() + 1);
}

} // namespace
