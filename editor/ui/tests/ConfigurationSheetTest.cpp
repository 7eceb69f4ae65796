/*
 * Drives the configuration sheet as a user would, with mouse clicks, typed keys, a stubbed file
 * prompt and the OK or Cancel button, then checks what the CConfiguration items hold and what
 * WriteBack puts into CAppSettings. Each test builds CAppSettings, wraps it in a CConfiguration
 * with a presets folder, and either shows a CConfigurationSheet directly or runs it modally
 * through RunConfigurationSheet. In the modal case, a zero-delay timer makes the edits once the
 * modal loop has started. Editors are reached by item key through FindEditor, and the fixture's
 * teardown clears any file prompt handler a test installed.
 */
#include "editor/app/dialogs/FilePrompts.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/ui/dialogs/CConfigurationSheet.h"
#include "editor/ui/tests/AccessibleNames.h"
#include "editor/ui/tests/CheckBoxLook.h"
#include "editor/ui/tests/EditTestSupport.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Every item's value as text, to compare whole sheets.
std::vector<std::string> Values(const CConfiguration& config)
{
    // Each entry reads key=bool,int,string, so two snapshots compare equal only if every item on
    // every page, in the same order, kept all three value fields, including fields its editor does
    // not use.
    std::vector<std::string> values;
    for (const SConfigPage& page : config.pages)
        for (const SConfigItem& item : page.items)
            values.push_back(item.strKey + "=" + std::to_string(item.bValue) + "," + std::to_string(item.nValue) + ","
                + item.strValue);
    return values;
}

// Looks up the editor bound to an item key and casts it to the class the caller expects; a missing
// editor or one of another class gives null and records a non-fatal failure that names the key.
template <class T> T* Editor(const CConfigurationSheet& sheet, const char* pszKey)
{
    auto* p = qobject_cast<T*>(sheet.FindEditor(pszKey));
    EXPECT_NE(p, nullptr) << pszKey;
    return p;
}

// Ctrl+A first selects the whole value so the typed text replaces it instead of being inserted
// beside it; the keys go through the widget's own event handling, so its validators and limits
// apply as they do for a user.
void Retype(QWidget* pEdit, const QString& strText)
{
    QTest::keyClick(pEdit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(pEdit, strText);
}

class ConfigurationSheet : public ::testing::Test {
protected:
    // An empty handler is put back after every test, because a stub installed in a test body
    // captures that test's locals by reference and must not answer a prompt after they are gone.
    void TearDown() override { SetFilePromptHandler({}); }

    // A fixture member, so it is built before the test body creates any widget and outlives every
    // widget the test makes.
    CTestQtApp m_qt;
};

TEST_F(ConfigurationSheet, ShowsTheSettingsAndOkStoresWhatWasEdited)
{
    CAppSettings settings;
    settings.bExternalEditor = true;
    settings.nDefaultDPI = 240;
    // Stored as 0x008CEF, the colour swatch is expected to read #EF8C00: the low byte is shown
    // first, so the three bytes appear in reverse order.
    settings.nBackgroundColor = 0x008CEF;
    // The folder given here is where the preset browser starts, as the prompt check further down
    // expects.
    CConfiguration config(settings, "/presets/01/");
    CConfigurationSheet sheet(config);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet, kEventWaitMs));

    QStringList pages;
    for (int i = 0; i < sheet.GetNavigator()->count(); ++i)
        pages << sheet.GetNavigator()->item(i)->text();
    // The navigator lists the pages in this fixed order; later steps pick pages by row number, so
    // row 1 is Defaults and row 3 is RAW.
    EXPECT_EQ(pages, (QStringList { "Processing", "Defaults", "Display", "RAW", "External Editor", "Presets" }));
    // Captions sit in column 0 of a page's grid, one top-level row per item, and editors in column
    // 1.
    EXPECT_EQ(sheet.GetPage(1)->GetGrid()->topLevelItem(1)->text(0), QStringLiteral("DPI"));
    // Every page is laid out at no less than the sheet's kPageWidth by kPageHeight.
    EXPECT_GE(sheet.GetPage(0)->width(), CConfigurationSheet::kPageWidth);
    EXPECT_GE(sheet.GetPage(0)->height(), CConfigurationSheet::kPageHeight);
    // bExternalEditor true shows as the combo's second entry, Selected program; the second test
    // shows entry 0 is Default program.
    EXPECT_EQ(Editor<QComboBox>(sheet, "ExternalEditor")->currentText(), QStringLiteral("Selected program"));
    EXPECT_EQ(Editor<QSpinBox>(sheet, "DefaultDPI")->value(), 240);
    EXPECT_EQ(Editor<QPushButton>(sheet, "BackgroundColor")->text(), QStringLiteral("#EF8C00"));
    // No HDR mode was set, so this is what a default CAppSettings shows.
    EXPECT_EQ(Editor<QComboBox>(sheet, "DefaultHDRMode")->currentText(), QStringLiteral("Natural HDR"));

    // Edited as a user would: by mouse and keyboard.
    QCheckBox* pGpu = Editor<QCheckBox>(sheet, "UseGPU");
    // Clicked at x = 4, mid-height, on the left where the box's indicator is drawn, not in the
    // middle of the widget.
    QTest::mouseClick(pGpu, Qt::LeftButton, {}, QPoint(4, pGpu->height() / 2));
    EXPECT_TRUE(pGpu->isChecked());
    // The Defaults page is made current before its editors get keys, as a user would have to do.
    sheet.GetNavigator()->setCurrentRow(1);
    QSpinBox* pDpi = Editor<QSpinBox>(sheet, "DefaultDPI");
    // The check after OK expects 300, so the spin box refuses the minus sign and keeps the digits.
    Retype(pDpi, QStringLiteral("-300"));
    Retype(Editor<QLineEdit>(sheet, "DefaultProjectSuffix"), QStringLiteral("_x"));
    // Home moves the combo to its first entry, stored as mode 0 below.
    QTest::keyClick(Editor<QComboBox>(sheet, "DefaultHDRMode"), Qt::Key_Home);

    // Receives a copy of the prompt the browse button asks for, so its folder, filters and
    // must-exist flag can be checked after the click.
    SFilePrompt seen;
    // Takes the place of the file dialog: it records the prompt, answers with one path and returns
    // true, as a user who confirmed a choice.
    SetFilePromptHandler([&](const SFilePrompt& prompt, std::vector<fs::path>& paths) {
        seen = prompt;
        paths.push_back("/presets/01/chosen.vxh");
        return true;
    });
    auto* pPreset = Editor<CCustomItemFileBox>(sheet, "DefaultPreset");
    // The first QToolButton found under the file box is taken as its browse button.
    QTest::mouseClick(pPreset->findChild<QToolButton*>(), Qt::LeftButton);
    EXPECT_EQ(seen.initialFolder, fs::path("/presets/01/"));
    ASSERT_EQ(seen.filters.size(), 1u);
    EXPECT_EQ(seen.filters[0].strName, "Settings Files");
    EXPECT_EQ(seen.filters[0].patterns, std::vector<std::string> { "*.vxh" });
    EXPECT_TRUE(seen.bMustExist);
    EXPECT_EQ(pPreset->GetValue(), QStringLiteral("/presets/01/chosen.vxh"));

    // The screenshot is taken after the edits, so it shows the changed values.
    sheet.grab().save(QString::fromStdString(ScreenshotPath("configuration-sheet.png")));

    sheet.GetNavigator()->setCurrentRow(3);
    // End picks the last RAW profile; the check below expects index 4.
    QTest::keyClick(Editor<QComboBox>(sheet, "RAW_Profile"), Qt::Key_End);
    // OK is clicked through the dialog's button box, not by calling accept, so the button's own
    // signal path is tested.
    sheet.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);

    // WriteBack copies the accepted items into settings; the two items never touched, the external
    // editor and the colour, must come back with the values set at the start.
    config.WriteBack(settings);
    EXPECT_TRUE(settings.bUseGPU);
    // Ticking UseGPU is expected to set nDetectGPU to 2 as well.
    EXPECT_EQ(settings.nDetectGPU, 2);
    EXPECT_EQ(settings.nDefaultDPI, 300);
    EXPECT_EQ(settings.strDefaultProjectSuffix, "_x");
    EXPECT_EQ(settings.nDefaultHDRMode, 0);
    EXPECT_EQ(settings.strDefaultPreset, "/presets/01/chosen.vxh");
    EXPECT_EQ(settings.nRAW_Profile, 4);
    EXPECT_TRUE(settings.bExternalEditor);
    EXPECT_EQ(settings.nBackgroundColor, 0x008CEF);
}

// A yes/no item's caption toggles its box, as a label does; every box is
// enabled and drawn so, ticked or not; the external editor's first choice
// is the desktop's default program.
TEST_F(ConfigurationSheet, CaptionsToggleTheirBoxesAndTheEditorChoiceReadsForLinux)
{
    CAppSettings settings;
    settings.bUseGPU = true;
    CConfiguration config(settings, "/presets/01/");
    CConfigurationSheet sheet(config);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    auto* pEditor = Editor<QComboBox>(sheet, "ExternalEditor");
    ASSERT_NE(pEditor, nullptr);
    // The entry texts are fixed: index 0 is the desktop's default program and index 1 is a program
    // the user selects.
    EXPECT_EQ(pEditor->itemText(0), QStringLiteral("Default program"));
    EXPECT_EQ(pEditor->itemText(1), QStringLiteral("Selected program"));

    int nBoxes = 0;
    for (int nPage = 0; nPage < sheet.GetNavigator()->count(); ++nPage) {
        // Each page is made current before its rows are measured and clicked, so its grid is the
        // one on screen.
        sheet.GetNavigator()->setCurrentRow(nPage);
        QTreeWidget* pGrid = sheet.GetPage(nPage)->GetGrid();
        for (int nRow = 0; nRow < pGrid->topLevelItemCount(); ++nRow) {
            QTreeWidgetItem* pItem = pGrid->topLevelItem(nRow);
            // Only rows whose column-1 widget is a QCheckBox are tested; spin boxes, combos and
            // the rest are skipped.
            auto* pCheck = qobject_cast<QCheckBox*>(pGrid->itemWidget(pItem, 1));
            if (pCheck == nullptr)
                continue;
            ++nBoxes;
            SCOPED_TRACE(pItem->text(0).toStdString());
            EXPECT_TRUE(pCheck->isEnabled());
            // MeasureCheckBox reports how strongly the tick and the box frame show and how
            // strongly the tick shows when disabled; the thresholds below are the least the test
            // accepts.
            const SCheckBoxLook look = MeasureCheckBox(*pCheck);
            EXPECT_GE(look.nTick, 120) << "the tick hardly shows";
            EXPECT_GE(look.nBox, 60) << "the box hardly shows on the grid";
            // A ticked enabled box must show its tick at least 40 more strongly than a disabled
            // one, so ticked boxes are not mistaken for disabled ones.
            EXPECT_LT(look.nDisabledTick, look.nTick - 40) << "a ticked box looks disabled";
            const bool bBefore = pCheck->isChecked();
            const QRect caption = pGrid->visualItemRect(pItem);
            // The x is the middle of column 0, on the caption text and clear of the box in column
            // 1; the y is the row's centre.
            const QPoint onCaption(pGrid->header()->sectionSize(0) / 2, caption.center().y());
            // Clicking the caption must toggle the box; the second click restores the first state,
            // so later rows and pages start from the values the sheet opened with.
            QTest::mouseClick(pGrid->viewport(), Qt::LeftButton, {}, onCaption);
            EXPECT_NE(pCheck->isChecked(), bBefore);
            QTest::mouseClick(pGrid->viewport(), Qt::LeftButton, {}, onCaption);
            EXPECT_EQ(pCheck->isChecked(), bBefore);
        }
    }
    // At least 8 boxes across all pages, so the loop cannot pass by finding none.
    EXPECT_GE(nBoxes, 8);
    sheet.GetNavigator()->setCurrentRow(0);
    // A short wait lets the first page repaint before it is grabbed.
    QTest::qWait(20);
    sheet.grab().save(QString::fromStdString(ScreenshotPath("configuration-sheet-boxes.png")));
}

TEST_F(ConfigurationSheet, CancelLeavesEveryItemAsItWas)
{
    CAppSettings settings;
    settings.nRAW_Profile = 9; // a value the list does not offer
    CConfiguration config(settings, "/presets/01/");
    // Snapshot taken before the sheet runs; both runs below must leave the items exactly like
    // this.
    const std::vector<std::string> before = Values(config);
    bool bEdited = false;
    // A zero-delay timer fires only once RunConfigurationSheet has entered its modal loop, so
    // activeModalWidget is then the sheet.
    QTimer::singleShot(0, [&] {
        auto* pSheet = qobject_cast<CConfigurationSheet*>(QApplication::activeModalWidget());
        ASSERT_NE(pSheet, nullptr);
        // Every box on every page is flipped, hidden pages included, so any edit that leaked past
        // Cancel would show in the snapshot.
        for (QCheckBox* pCheck : pSheet->findChildren<QCheckBox*>())
            pCheck->toggle();
        Retype(Editor<QSpinBox>(*pSheet, "DefaultDPI"), QStringLiteral("5"));
        Editor<QComboBox>(*pSheet, "ExternalEditor")->setCurrentIndex(1);
        bEdited = true;
        // Escape rejects the dialog, the same as Cancel.
        QTest::keyClick(pSheet, Qt::Key_Escape);
    });
    // RunConfigurationSheet returns false for a rejected sheet, and the items must still equal the
    // snapshot.
    EXPECT_FALSE(RunConfigurationSheet(config, nullptr));
    EXPECT_TRUE(bEdited);
    EXPECT_EQ(Values(config), before);

    // OK without edits keeps a stored value the list does not offer.
    QTimer::singleShot(0, [&] {
        auto* pSheet = qobject_cast<CConfigurationSheet*>(QApplication::activeModalWidget());
        ASSERT_NE(pSheet, nullptr);
        // Profile 9 matches no entry, so the combo shows no selection (index -1); accepting
        // without a touch must keep 9 and not store -1 or a default.
        EXPECT_EQ(Editor<QComboBox>(*pSheet, "RAW_Profile")->currentIndex(), -1);
        pSheet->accept();
    });
    EXPECT_TRUE(RunConfigurationSheet(config, nullptr));
    EXPECT_EQ(Values(config), before);
}

// The project suffix is part of a file name: a "/" typed or pasted into it
// is refused with the reason shown at the edit, the rest of what is typed
// is kept, and OK stores a suffix that names a file beside the images.
TEST_F(ConfigurationSheet, ASuffixWithASeparatorIsRefusedWhenTyped)
{
    CAppSettings settings;
    CConfiguration config(settings, "/presets/01/");
    CConfigurationSheet sheet(config);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet, kEventWaitMs));
    sheet.GetNavigator()->setCurrentRow(1);
    auto* pSuffix = Editor<QLineEdit>(sheet, "DefaultProjectSuffix");
    ASSERT_NE(pSuffix, nullptr);
    // The suffix a default CAppSettings holds.
    EXPECT_EQ(pSuffix->text(), QStringLiteral("_HDR"));
    pSuffix->setFocus();

    // Pasted whole: nothing of it goes in.
    QGuiApplication::clipboard()->setText(QStringLiteral("_HDR/../sub \u00e9"));
    pSuffix->selectAll();
    QTest::keyClick(pSuffix, Qt::Key_V, Qt::ControlModifier);
    // The pasted text holds "/", so nothing of it goes in and the old suffix stays.
    EXPECT_EQ(pSuffix->text(), QStringLiteral("_HDR"));
    const QString strReason = QStringLiteral("This suffix is part of a file name: a name cannot contain \"/\".");
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), strReason);

    // Typed: each "/" is refused, the rest is kept.
    QToolTip::hideText();
    pSuffix->selectAll();
    // TypeText sends each character as its own key event, so each "/" is refused on its own while
    // the rest is kept: "_HDR/../sub é" becomes "_HDR..sub é".
    TypeText(pSuffix, QStringLiteral("_HDR/../sub \u00e9"));
    EXPECT_EQ(pSuffix->text(), QStringLiteral("_HDR..sub \u00e9"));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), strReason);

    // The sheet with the reason at the edit, as the user sees it.
    const QImage shot = GrabWithToolTip(&sheet);
    shot.save(QString::fromStdString(ScreenshotPath("configuration-sheet-refused-suffix.png")));

    sheet.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    config.WriteBack(settings);
    // The é comes back in the stored string as its two UTF-8 bytes.
    EXPECT_EQ(settings.strDefaultProjectSuffix, "_HDR..sub \xC3\xA9");

    // A suffix that reaches the sheet unfit (not typed) is not stored.
    CConfiguration unfit(settings, "/presets/01/");
    // The unfit suffix is put into the item directly, skipping the edit and its refusal, to test
    // WriteBack's own guard.
    unfit.Find("DefaultProjectSuffix")->strValue = "_HDR/../sub";
    unfit.WriteBack(settings);
    // WriteBack leaves the suffix stored before, so a value with a separator never reaches the
    // settings.
    EXPECT_EQ(settings.strDefaultProjectSuffix, "_HDR..sub \xC3\xA9");
}

// A screen reader names each editor after its row: the caption in the
// grid's first column is no label it ties to the editor by itself.
TEST_F(ConfigurationSheet, EveryEditorIsNamedAfterItsRowsCaption)
{
    CAppSettings settings;
    CConfiguration config(settings, "/presets/01/");
    CConfigurationSheet sheet(config);
    // Counted across all pages for the floor checks at the end.
    size_t nChecks = 0;
    size_t nControls = 0;
    for (size_t nPage = 0; nPage < config.pages.size(); ++nPage) {
        SCOPED_TRACE(config.pages[nPage].strCaption);
        CPropertyPageGrid* pPage = sheet.GetPage(static_cast<int>(nPage));
        // Gives the caption of the row whose editor is the control or contains it (a button inside
        // a composite editor); a control no row owns gets an empty string.
        auto rowOf = [&](QWidget* pControl) {
            for (size_t i = 0; i < config.pages[nPage].items.size(); ++i) {
                QWidget* pEditor = pPage->GetEditor(i);
                if (pEditor == pControl || pEditor->isAncestorOf(pControl))
                    return pPage->GetGrid()->topLevelItem(static_cast<int>(i))->text(0);
            }
            return QString();
        };
        // ValueControls gathers the page's value editors; buttons are added below because it does
        // not gather them.
        std::vector<QWidget*> controls = ValueControls(pPage);
        // The colour swatches and the browse buttons as well.
        for (QAbstractButton* pButton : pPage->findChildren<QAbstractButton*>())
            if (qobject_cast<QCheckBox*>(pButton) == nullptr)
                controls.push_back(pButton);
        // Each control's accessible name must match the caption rowOf finds for it.
        ExpectNamedAfterTheirRows(controls, rowOf);
        nControls += controls.size();
        for (QWidget* pControl : controls)
            nChecks += qobject_cast<QCheckBox*>(pControl) != nullptr ? 1 : 0;
    }
    // Floors on both counts keep the test from passing when it finds no controls at all.
    EXPECT_GE(nChecks, 5u);
    EXPECT_GE(nControls, 15u);
}

} // namespace
