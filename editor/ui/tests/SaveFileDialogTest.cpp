// The save dialog window: the controls of each format, the file name that
// follows the chosen type, the size fields and the chosen file.
#include "editor/app/tests/TestQtApp.h"
#include "editor/ui/dialogs/CSaveFileDialog.h"
#include "editor/ui/tests/AccessibleNames.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

namespace fs = std::filesystem;

namespace {

class SaveFileDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxsavedlgXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_state.nFormat = SAVE_FORMAT_JPEG;
        m_state.nQuality = 100;
        m_state.nMaxWidth = 600;
        m_state.nMaxHeight = 400;
        m_state.nWidth = 600;
        m_state.nHeight = 400;
        m_state.bSRGB = true;
        m_state.bSRGBAvailable = false;
        m_state.initialFolder = m_root;
        m_state.strFileName = "Shot.jpg";
    }
    void TearDown() override { fs::remove_all(m_root); }

    // Picks the file type as the user does in the type box.
    static void ChooseType(CSaveFileDialog& dialog, int nIndex)
    {
        auto* pTypes = dialog.GetFileDialog()->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(pTypes, nullptr);
        pTypes->setCurrentIndex(nIndex);
        emit pTypes->activated(nIndex);
        emit pTypes->textActivated(pTypes->itemText(nIndex));
    }

    // Picks the file type in the chooser's type box as the user does: a click
    // opens the box's list, the arrow keys move to the type and Return
    // takes it.
    static void PickType(CSaveFileDialog& dialog, int nIndex)
    {
        auto* pTypes = dialog.GetFileDialog()->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(pTypes, nullptr);
        QTest::mouseClick(pTypes, Qt::LeftButton);
        QAbstractItemView* pList = pTypes->view();
        ASSERT_TRUE(WaitFor([&] { return pList->isVisible(); }, kEventWaitMs));
        for (int n = pTypes->currentIndex(); n < nIndex; ++n)
            QTest::keyClick(pList, Qt::Key_Down);
        for (int n = pTypes->currentIndex(); n > nIndex; --n)
            QTest::keyClick(pList, Qt::Key_Up);
        QTest::keyClick(pList, Qt::Key_Return);
        ASSERT_TRUE(WaitFor([&] { return !pList->isVisible(); }, kEventWaitMs));
        ASSERT_EQ(pTypes->currentIndex(), nIndex);
    }

    // The names of the files (not folders) the file list shows, sorted and
    // separated by spaces.
    static std::string ShownFiles(CSaveFileDialog& dialog)
    {
        QStringList names;
        auto* pView = dialog.GetFileDialog()->findChild<QListView*>(QStringLiteral("listView"));
        if (pView == nullptr || pView->model() == nullptr)
            return {};
        const QAbstractItemModel& model = *pView->model();
        const QModelIndex root = pView->rootIndex();
        for (int nRow = 0; nRow < model.rowCount(root); ++nRow) {
            const QModelIndex index = model.index(nRow, 0, root);
            if (QFileInfo(index.data(QFileSystemModel::FilePathRole).toString()).isFile())
                names << index.data().toString();
        }
        names.sort();
        return names.join(' ').toStdString();
    }

    // Types the name into the chooser's name box and presses Save.
    static void SaveAs(CSaveFileDialog& dialog, const QString& strTyped)
    {
        auto* pEdit = dialog.GetFileDialog()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* pButtons = dialog.GetFileDialog()->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_NE(pEdit, nullptr);
        ASSERT_NE(pButtons, nullptr);
        pEdit->clear();
        QTest::keyClicks(pEdit, strTyped);
        ASSERT_NE(pButtons->button(QDialogButtonBox::Save), nullptr);
        pButtons->button(QDialogButtonBox::Save)->click();
    }

    CTestQtApp m_app;
    fs::path m_root;
    CSaveFileDialogState m_state;
};

} // namespace

TEST_F(SaveFileDialogTest, TheOptionsFollowTheFileTypeAndTheNameTakesItsExtension)
{
    CSaveFileDialog dialog(m_state);
    dialog.show();
    EXPECT_TRUE(dialog.GetQualitySlider()->isVisible());
    EXPECT_EQ(dialog.GetQualitySlider()->value(), 10);
    EXPECT_EQ(dialog.GetQualityValue()->text(), "10");
    EXPECT_FALSE(dialog.GetLzw()->isVisible());
    EXPECT_FALSE(dialog.GetWidthField()->isEnabled());
    // No profile in the source: the box is disabled but keeps its value.
    EXPECT_FALSE(dialog.GetSRGB()->isEnabled());
    EXPECT_TRUE(dialog.GetSRGB()->isChecked());
    EXPECT_FALSE(dialog.GetResolutionField()->isEnabled());
    EXPECT_EQ(dialog.GetResolutionField()->text(), "");

    dialog.GetQualitySlider()->setValue(4);
    EXPECT_EQ(m_state.nQuality, 40);

    ChooseType(dialog, 1);
    EXPECT_EQ(m_state.nFormat, SAVE_FORMAT_TIFF8);
    EXPECT_EQ(dialog.GetFileNameText(), "Shot.tif");
    EXPECT_FALSE(dialog.GetQualitySlider()->isVisible());
    EXPECT_TRUE(dialog.GetLzw()->isVisible());
    ChooseType(dialog, 2);
    EXPECT_EQ(m_state.nFormat, SAVE_FORMAT_TIFF16);
    ChooseType(dialog, 0);
    EXPECT_EQ(dialog.GetFileNameText(), "Shot.jpg");

    // The size fields keep the aspect and refuse sizes out of range; the
    // resolution field takes at least 1.
    dialog.GetResize()->setChecked(true);
    EXPECT_TRUE(dialog.GetWidthField()->isEnabled());
    dialog.GetWidthField()->setText("300");
    emit dialog.GetWidthField()->editingFinished();
    EXPECT_EQ(dialog.GetHeightField()->text(), "200");
    dialog.GetHeightField()->setText("900");
    emit dialog.GetHeightField()->editingFinished();
    EXPECT_EQ(dialog.GetWidthField()->text(), "600");
    EXPECT_EQ(dialog.GetHeightField()->text(), "400");
    dialog.GetExif()->setChecked(true);
    EXPECT_TRUE(dialog.GetResolutionField()->isEnabled());
    dialog.GetResolutionField()->setText("-5");
    emit dialog.GetResolutionField()->editingFinished();
    EXPECT_EQ(dialog.GetResolutionField()->text(), "1");
    EXPECT_TRUE(m_state.bResize);
    EXPECT_TRUE(m_state.bExif);
    EXPECT_EQ(m_state.nResolution, 1);
}

// The options' slider and check boxes carry their labels for a screen
// reader (the file chooser's own controls are Qt's).
TEST_F(SaveFileDialogTest, TheOptionsSliderAndBoxesAreNamedAfterTheirLabels)
{
    CSaveFileDialog dialog(m_state);
    const std::map<QWidget*, QString> labels {
        { dialog.GetQualitySlider(), QStringLiteral("JPEG Quality") },
        { dialog.GetLzw(), QStringLiteral("LZW Compression") },
        { dialog.GetResize(), QStringLiteral("Change size") },
        { dialog.GetSRGB(), QStringLiteral("Convert image ICC profile to sRGB") },
        { dialog.GetExif(), QStringLiteral("EXIF") },
        { dialog.GetWidthField(), QStringLiteral("Width") },
        { dialog.GetHeightField(), QStringLiteral("Height") },
        { dialog.GetResolutionField(), QStringLiteral("DPI") },
    };
    std::vector<QWidget*> controls;
    for (QWidget* pControl : ValueControls(&dialog)) {
        bool bChooser = false;
        for (QWidget* p = pControl->parentWidget(); p != nullptr && !bChooser; p = p->parentWidget())
            bChooser = qobject_cast<QFileDialog*>(p) != nullptr;
        if (!bChooser)
            controls.push_back(pControl);
    }
    EXPECT_EQ(controls.size(), labels.size());
    ExpectNamedAfterTheirRows(controls, [&](QWidget* pControl) {
        const auto it = labels.find(pControl);
        return it != labels.end() ? it->second : QString();
    });
}

TEST_F(SaveFileDialogTest, AcceptingGivesTheChosenFileWithTheTypesExtension)
{
    CSaveFileDialog dialog(m_state);
    dialog.show();
    ChooseType(dialog, 2);
    auto* pEdit = dialog.GetFileDialog()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(pEdit, nullptr);
    pEdit->setText("Result");
    auto* pButtons = dialog.GetFileDialog()->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(pButtons, nullptr);
    ASSERT_NE(pButtons->button(QDialogButtonBox::Save), nullptr);
    pButtons->button(QDialogButtonBox::Save)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(m_state.chosenPath, m_root / "Result.tif");
    EXPECT_EQ(m_state.nFormat, SAVE_FORMAT_TIFF16);
}

// A title with dots of its own keeps them through every change of type made
// in the type box, in either direction and with the shown type picked
// again: the file chooser cuts the name box after its last dot when the
// type changes, and the dialog gives the whole title back with the type's
// extension. Files named like the cut names lie in the folder. Save takes
// the whole name.
TEST_F(SaveFileDialogTest, ADottedTitleKeepsItsWholeNameThroughEveryTypeChange)
{
    for (const char* pszName : { "2024.05.jpg", "2024.05.tif", "...+1...tif" })
        std::ofstream(m_root / pszName) << "x";
    const struct {
        const char* pszTitle;
        const char* pszStem;
    } cases[] = {
        { "2024.05.01 Sunset_HDR", "2024.05.01 Sunset_HDR" },
        { "...+1..._HDR", "...+1..._HDR" },
        { "bracket.v2.final", "bracket.v2.final" },
        { "Shot.jpg", "Shot" },
    };
    // The shown type again, then every change between two types both ways.
    const int types[] = { 0, 1, 2, 0, 2, 1, 0 };
    const char* const extensions[] = { ".jpg", ".tif", ".tif" };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszTitle);
        m_state.nFormat = SAVE_FORMAT_JPEG;
        m_state.strFileName = c.pszTitle;
        m_state.chosenPath.clear();
        CSaveFileDialog dialog(m_state);
        dialog.resize(820, 560);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_EQ(dialog.GetFileNameText().toStdString(), c.pszTitle);
        for (const int nIndex : types) {
            PickType(dialog, nIndex);
            const std::string strExpected = c.pszStem + std::string(extensions[nIndex]);
            EXPECT_EQ(dialog.GetFileNameText().toStdString(), strExpected) << "type " << nIndex;
            EXPECT_EQ(m_state.nFormat, nIndex + 1);
            if (nIndex == 2 && c.pszTitle == cases[0].pszTitle) {
                QTest::qWait(100);
                dialog.grab().save(QString::fromStdString(ScreenshotPath("save-dialog-dotted-title.png")));
            }
        }
        auto* pButtons = dialog.GetFileDialog()->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_NE(pButtons, nullptr);
        ASSERT_NE(pButtons->button(QDialogButtonBox::Save), nullptr);
        pButtons->button(QDialogButtonBox::Save)->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(m_state.chosenPath, m_root / (c.pszStem + std::string(".jpg")));
        EXPECT_EQ(m_state.nFormat, SAVE_FORMAT_JPEG);
    }
}

// Each type lists the files of its format under both extensions, in any
// case (the file chooser matches patterns without case): .jpeg files are
// shown beside .jpg ones, .tiff beside .tif.
TEST_F(SaveFileDialogTest, EachTypeListsItsFilesUnderEveryExtension)
{
    for (const char* pszName : { "a.jpg", "b.jpeg", "c.JPG", "d.JPEG", "e.tif", "f.tiff", "g.TIF", "h.png" })
        std::ofstream(m_root / pszName) << "x";
    fs::create_directory(m_root / "sub");
    CSaveFileDialog dialog(m_state);
    dialog.show();
    const std::string jpegs = "a.jpg b.jpeg c.JPG d.JPEG";
    EXPECT_TRUE(QTest::qWaitFor([&] { return ShownFiles(dialog) == jpegs; }, kEventWaitMs));
    EXPECT_EQ(ShownFiles(dialog), jpegs);
    ChooseType(dialog, 1);
    const std::string tiffs = "e.tif f.tiff g.TIF";
    EXPECT_TRUE(QTest::qWaitFor([&] { return ShownFiles(dialog) == tiffs; }, kEventWaitMs));
    EXPECT_EQ(ShownFiles(dialog), tiffs);
}

// The name typed decides what is written: "x.jpg" under the TIFF-16 type
// writes a JPEG, "x.tiff" under JPEG a TIFF, and a name without an
// extension the program writes takes the shown type's.
TEST_F(SaveFileDialogTest, ATypedExtensionChoosesTheTypeWritten)
{
    struct Case {
        int nTypeIndex;
        const char* pszTyped;
        const char* pszFile;
        int32_t nFormat;
    };
    const Case cases[] = {
        { 2, "x.jpg", "x.jpg", SAVE_FORMAT_JPEG },
        { 1, "y.JPEG", "y.JPEG", SAVE_FORMAT_JPEG },
        { 0, "z.tiff", "z.tiff", SAVE_FORMAT_TIFF8 },
        { 2, "w.tif", "w.tif", SAVE_FORMAT_TIFF16 },
        { 2, "v.png", "v.png.tif", SAVE_FORMAT_TIFF16 },
        { 0, "u", "u.jpg", SAVE_FORMAT_JPEG },
    };
    for (const Case& c : cases) {
        m_state.chosenPath.clear();
        CSaveFileDialog dialog(m_state);
        dialog.show();
        ChooseType(dialog, c.nTypeIndex);
        SaveAs(dialog, QString::fromLatin1(c.pszTyped));
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.pszTyped;
        EXPECT_EQ(m_state.chosenPath, m_root / c.pszFile) << c.pszTyped;
        EXPECT_EQ(m_state.nFormat, c.nFormat) << c.pszTyped;
    }
}

// A file named with the type's extension added is not replaced unasked: "No"
// keeps the dialog open with nothing chosen.
TEST_F(SaveFileDialogTest, AnAddedExtensionAsksBeforeReplacingAFile)
{
    std::ofstream(m_root / "v.png.jpg") << "keep";
    CSaveFileDialog dialog(m_state);
    dialog.resize(820, 560);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::qWait(100);
    dialog.grab().save(QString::fromStdString(ScreenshotPath("save-dialog.png")));
    QString strAsked;
    QTimer::singleShot(0, [&] {
        WaitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }, kEventWaitMs);
        if (auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            strAsked = pBox->text();
            pBox->button(QMessageBox::No)->click();
        }
    });
    SaveAs(dialog, QStringLiteral("v.png"));
    EXPECT_TRUE(strAsked.contains(QStringLiteral("v.png.jpg already exists"))) << strAsked.toStdString();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(WaitFor([&] { return dialog.GetFileDialog()->isVisible(); }, kEventWaitMs));
    EXPECT_TRUE(m_state.chosenPath.empty());
    EXPECT_EQ(m_state.nFormat, SAVE_FORMAT_JPEG);
}

// The size and resolution boxes take what their validators accept in the
// user's locale, grouped digits included ("1.500" in German, "1,500" in
// English, "1 500" in French), and read that very number: never 0 and the
// whole size instead.
TEST_F(SaveFileDialogTest, TheSizeBoxesReadTheNumbersTheirValidatorsAccept)
{
    m_state.nMaxWidth = 6000;
    m_state.nMaxHeight = 4000;
    m_state.nWidth = 6000;
    m_state.nHeight = 4000;
    const QLocale oldDefault;
    const QLocale locales[] = { QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
        QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::French, QLocale::France) };
    for (const QLocale& locale : locales) {
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        CSaveFileDialogState state = m_state;
        {
            CSaveFileDialog dialog(state);
            dialog.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            dialog.GetResize()->setChecked(true);
            dialog.GetExif()->setChecked(true);
            const auto type = [](QLineEdit* pBox, const QString& strText) {
                pBox->setFocus();
                pBox->selectAll();
                // Typed as a keyboard sends it, also the group separators
                // outside ASCII (French takes a narrow space).
                for (const QChar ch : strText) {
                    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
                    QApplication::sendEvent(pBox, &press);
                }
                EXPECT_EQ(pBox->text(), strText);
                EXPECT_TRUE(pBox->hasAcceptableInput()) << strText.toStdString();
                // What the box does with Return or when the focus leaves
                // it, given an acceptable text.
                emit pBox->editingFinished();
            };
            type(dialog.GetWidthField(), locale.toString(1500));
            EXPECT_EQ(state.nWidth, 1500);
            EXPECT_EQ(state.nHeight, 1000);
            type(dialog.GetHeightField(), locale.toString(2000));
            EXPECT_EQ(state.nWidth, 3000);
            EXPECT_EQ(state.nHeight, 2000);
            type(dialog.GetResolutionField(), locale.toString(1200));
            EXPECT_EQ(state.nResolution, 1200);
            type(dialog.GetResolutionField(), QStringLiteral("300"));
            EXPECT_EQ(state.nResolution, 300);
        }
        QLocale::setDefault(oldDefault);
    }
}
