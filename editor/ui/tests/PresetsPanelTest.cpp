// The presets tab of the real editor: previews of the project's own image,
// applying a preset, the user's folder followed without a refresh, and the
// commands the shown folder allows.
#include "common/ProfileStore.h"
#include "common/ProgramFolders.h"
#include "common/TaskDialogs.h"
#include "common/ui/TitleRoom.h"
#include "editor/app/commands/CommandTable.h"
#include "editor/app/dialogs/FilePrompts.h"
#include "editor/app/dialogs/TextPrompt.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/document/LutPresetFiles.h"
#include "editor/app/document/PresetContent.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/app/views/PresetPanelLogic.h"
#include "editor/ui/frames/CEditorDocTemplate.h"
#include "editor/ui/frames/CMainFrame.h"
#include "editor/ui/presets/CPresetCtrl.h"
#include "editor/ui/presets/CPresetsFrame.h"
#include "editor/ui/presets/CPresetsView.h"
#include "editor/ui/presets/CThumbItemPreset.h"
#include "image/core/AppServices.h"
#include "samples/BracketGenerator.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace fs = std::filesystem;

namespace {

struct SNoBoxes : IMessageBoxes {
    int32_t MessageBox(const std::string& strText, uint32_t) override
    {
        ++nBoxes;
        texts.push_back(strText);
        return IDNO;
    }
    int nBoxes = 0;
    std::vector<std::string> texts;
};

class PresetsPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxpresetsuiXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        const char* pszData = std::getenv("XDG_DATA_HOME");
        m_bHadData = pszData != nullptr;
        if (m_bHadData)
            m_strOldData = pszData;
        ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        m_pSavedProfile = std::move(theApp.pProfile);
        theApp.pProfile = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
        theApp.cmdInfo = CVelantrixCommandLineInfo();
        m_savedSettings = { theApp.settings.nThumbSize, theApp.settings.nPresetFolder,
            theApp.settings.bPresetProcess ? 1 : 0, theApp.settings.b3DLUTDownload ? 1 : 0 };
        theApp.settings.nThumbSize = -1;
        theApp.settings.nPresetFolder = 3;
        theApp.settings.bPresetProcess = true;
        m_pSavedBoxes = g_app.pMessageBoxes;
        g_app.pMessageBoxes = &m_boxes;

        // Two looks of the shipped sets and a file that is no preset in the
        // user's presets folder.
        std::string strError;
        ASSERT_TRUE(WriteShippedPresetContent(m_root / "content", strError)) << strError;
        m_user = m_root / "data" / "Quorvalund" / "Velantrix" / "Presets" / "04";
        fs::create_directories(m_user);
        fs::copy_file(m_root / "content" / "Presets" / "01" / "Natural.vxh", m_user / "Natural.vxh");
        fs::copy_file(m_root / "content" / "Presets" / "03" / "Black and white.vxh", m_user / "Black and white.vxh");
        std::ofstream(m_user / "Broken.vxh") << "not a project file";

        SBracketSpec spec;
        spec.nWidth = 360;
        spec.nHeight = 240;
        m_bracket = WriteBracket(spec, m_root / "shots", EBracketFormat::Jpeg8);
        ASSERT_EQ(m_bracket.size(), 3u);
    }
    void TearDown() override
    {
        m_pFrame.reset();
        theApp.settings.nThumbSize = m_savedSettings[0];
        theApp.settings.nPresetFolder = m_savedSettings[1];
        theApp.settings.bPresetProcess = m_savedSettings[2] != 0;
        theApp.settings.b3DLUTDownload = m_savedSettings[3] != 0;
        theApp.cmdInfo = CVelantrixCommandLineInfo();
        theApp.pProfile = std::move(m_pSavedProfile);
        g_app.pMessageBoxes = m_pSavedBoxes;
        if (m_bHadData)
            ::setenv("XDG_DATA_HOME", m_strOldData.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    CVelantrixDoc* OpenEditor()
    {
        m_pFrame = std::make_unique<CMainFrame>();
        EXPECT_TRUE(m_pFrame->Create());
        m_pFrame->resize(1280, 800);
        m_pFrame->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_pFrame.get(), kEventWaitMs));
        QApplication::setActiveWindow(m_pFrame.get());
        for (const fs::path& p : m_bracket)
            theApp.cmdInfo.imagePaths.push_back(p.string());
        return m_pFrame->GetDocTemplate().OpenDocumentFile(m_bracket.front().string(), true);
    }
    CPresetsFrame* Presets() const { return m_pFrame->GetDocTemplate().GetPresetsFrame(); }
    CPresetCtrl* List() const { return Presets()->GetView()->GetList(); }
    CThumbItemPreset* ItemNamed(const std::string& strFile) const
    {
        for (int nRow = 0; nRow < List()->GetRowCount(); ++nRow) {
            auto* pItem = dynamic_cast<CThumbItemPreset*>(List()->GetItem(nRow));
            if (pItem != nullptr && pItem->GetFileName() == strFile)
                return pItem;
        }
        return nullptr;
    }
    // The folder's scan has been handed to the list.
    void ScanDone() const
    {
        WaitFor([&] { return !List()->IsScanRunning(); });
        List()->HandOverScan();
    }
    static bool Rendered(CThumbItemPreset* pItem) { return pItem != nullptr && pItem->HasThumbnail(); }
    int RowOf(const std::string& strFile) const { return List()->GetModel()->RowOf(ItemNamed(strFile)); }
    // Chooses the file's row with the mouse and opens its label with F2.
    QLineEdit* RenameWithF2(const std::string& strFile)
    {
        const QModelIndex index = List()->GetModel()->index(RowOf(strFile));
        List()->scrollTo(index);
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, List()->visualRect(index).center());
        QTest::keyClick(List(), Qt::Key_F2);
        QLineEdit* pEditor = nullptr;
        WaitFor([&] {
            pEditor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            return pEditor != nullptr && List()->isAncestorOf(pEditor);
        });
        return pEditor;
    }
    void ShowPresetsTab()
    {
        m_pFrame->GetTabWorkspace()->setCurrentWidget(Presets());
        m_pFrame->OnIdleUpdate();
    }
    QImage ListPicture(CThumbItemPreset* pItem)
    {
        std::lock_guard<std::recursive_timed_mutex> lock(pItem->m_listLock.Native());
        return pItem->m_pListBitmap ? *pItem->m_pListBitmap : QImage();
    }

    CTestQtApp m_qt;
    fs::path m_root, m_user;
    std::vector<fs::path> m_bracket;
    std::unique_ptr<IProfileStore> m_pSavedProfile;
    std::array<int32_t, 4> m_savedSettings {};
    bool m_bHadData = false;
    std::string m_strOldData;
    SNoBoxes m_boxes;
    IMessageBoxes* m_pSavedBoxes = nullptr;
    std::unique_ptr<CMainFrame> m_pFrame;
};

// The share of the picture's solid pixels that stand out from the colour
// behind it, in percent.
int ContrastPercent(const QImage& picture, const QColor& background)
{
    QImage shown(picture.size(), QImage::Format_ARGB32);
    shown.fill(background);
    QPainter(&shown).drawImage(0, 0, picture);
    const QImage alpha = picture.convertToFormat(QImage::Format_ARGB32);
    int nSolid = 0;
    int nStandOut = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            if (qAlpha(alpha.pixel(x, y)) < 200)
                continue;
            ++nSolid;
            if (std::abs(qGray(shown.pixel(x, y)) - qGray(background.rgb())) >= 60)
                ++nStandOut;
        }
    return nSolid == 0 ? 0 : nStandOut * 100 / nSolid;
}

TEST_F(PresetsPanel, EveryToolbarButtonShowsItsOwnPictureThatStandsOutAndNamesItsCommandInTheTooltip)
{
    ASSERT_NE(OpenEditor(), nullptr);
    ShowPresetsTab();
    QToolBar* pBar = Presets()->GetToolBar();
    ASSERT_NE(pBar, nullptr);
    EXPECT_EQ(pBar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    const QColor background = pBar->palette().color(QPalette::Window);
    std::set<size_t> pictures;
    int nButtons = 0;
    for (int32_t nId : GetToolbarButtons(IDR_PRESETS_TOOLBAR)) {
        if (nId == 0 || nId == ID_PRESET_THUMB_SLIDER)
            continue;
        auto* pButton = pBar->findChild<QToolButton*>(QStringLiteral("PresetButton%1").arg(nId));
        ASSERT_NE(pButton, nullptr) << nId;
        ++nButtons;
        EXPECT_EQ(pButton->toolTip().toStdString(), CommandTooltip(*FindCommand(nId))) << nId;
        EXPECT_FALSE(pButton->toolTip().isEmpty()) << nId;
        const QIcon icon = pButton->icon();
        const QImage picture = icon.pixmap(QSize(24, 24), 1.0).toImage();
        const QImage sharp = icon.pixmap(QSize(24, 24), 2.0).toImage();
        ASSERT_EQ(picture.size(), QSize(24, 24)) << nId;
        EXPECT_EQ(sharp.size(), QSize(48, 48)) << "the picture for screens with more pixels, " << nId;
        // Light ink on the dark bar: a dark-ink picture made for a light bar
        // would fade into it.
        EXPECT_GE(ContrastPercent(picture, background), 60) << nId;
        EXPECT_TRUE(pictures.insert(qHashBits(picture.constBits(), picture.sizeInBytes())).second)
            << "button " << nId << " shows the picture of another";
    }
    EXPECT_EQ(nButtons, 16);
    // The slider's groove runs under the middle of the buttons.
    const QRect refresh
        = pBar->findChild<QToolButton*>(QStringLiteral("PresetButton%1").arg(ID_PRESET_REFRESH))->geometry();
    EXPECT_LE(std::abs(Presets()->GetSlider()->geometry().center().x() - refresh.center().x()), 3);
    // Without their texts the buttons keep the bar narrow.
    EXPECT_LT(pBar->width(), 60);
}

TEST_F(PresetsPanel, PreviewsRenderAndEnterAppliesOnePresetAsOneUndoStep)
{
    CVelantrixDoc* pDoc = OpenEditor();
    ASSERT_NE(pDoc, nullptr);
    ASSERT_NE(Presets(), nullptr);
    EXPECT_EQ(m_pFrame->GetTabWorkspace()->indexOf(Presets()), 1);
    // The first start stores the step at which two thumbnails fit above
    // each other.
    EXPECT_EQ(theApp.settings.nThumbSize, Presets()->GetView()->FitThumbSteps(2));
    EXPECT_GE(theApp.settings.nThumbSize, 5);

    ShowPresetsTab();
    EXPECT_EQ(m_pFrame->GetMenuId(), IDR_PRESETS_FRAME);
    ASSERT_TRUE(WaitFor(
        [&] {
            return Rendered(ItemNamed("Natural.vxh")) && Rendered(ItemNamed("Black and white.vxh"))
                && ItemNamed("Broken.vxh") != nullptr && ItemNamed("Broken.vxh")->IsFailed();
        },
        120000));
    const QImage natural = ListPicture(ItemNamed("Natural.vxh"));
    const QImage mono = ListPicture(ItemNamed("Black and white.vxh"));
    EXPECT_EQ(natural.width(), List()->GetThumbSize());
    EXPECT_NE(natural, mono);
    EXPECT_FALSE(Rendered(ItemNamed("Broken.vxh")));
    QTest::qWait(300);
    EXPECT_TRUE(m_pFrame->grab().save(QString::fromStdString(ScreenshotPath("presets-tab.png"))));

    // Rename and delete work in the user's presets.
    List()->setFocus();
    List()->setCurrentIndex(List()->GetModel()->index(List()->GetModel()->RowOf(ItemNamed("Natural.vxh"))));
    m_pFrame->OnIdleUpdate();
    EXPECT_TRUE(m_pFrame->UpdateCommand(ID_PRESET_RENAME).IsEnabled());
    EXPECT_TRUE(m_pFrame->UpdateCommand(ID_PRESET_DELETE).IsEnabled());

    // Enter applies the selected preset: one undo entry, the editing tab in
    // front.
    ASSERT_TRUE(WaitFor([&] { return !pDoc->m_tasks.IsPassActive(); }, 120000));
    const bool bCouldUndo = pDoc->CanUndo();
    const size_t nEntries = pDoc->m_undo.GetCount();
    QTest::keyClick(List(), Qt::Key_Return);
    EXPECT_EQ(m_pFrame->GetTabWorkspace()->currentIndex(), 0);
    EXPECT_EQ(pDoc->m_undo.GetCount(), nEntries + 1);
    EXPECT_TRUE(pDoc->CanUndo());
    pDoc->OnEditUndo();
    EXPECT_EQ(pDoc->CanUndo(), bCouldUndo);
    ASSERT_TRUE(WaitFor([&] { return !pDoc->m_tasks.IsPassActive(); }, 120000));

    // A double click and "Select" apply as Enter does.
    struct SApply {
        const char* pszFile;
        bool bDoubleClick;
    };
    for (const SApply& apply : { SApply { "Black and white.vxh", true }, SApply { "Natural.vxh", false } }) {
        ShowPresetsTab();
        const QModelIndex index = List()->GetModel()->index(List()->GetModel()->RowOf(ItemNamed(apply.pszFile)));
        List()->setCurrentIndex(index);
        // Entries that can be undone.
        auto undoable = [&] {
            const size_t nCurrent = pDoc->m_undo.GetCurrent();
            return nCurrent == CUndo::npos ? pDoc->m_undo.GetCount() : nCurrent;
        };
        const size_t nBefore = undoable();
        if (apply.bDoubleClick) {
            const QPoint at = List()->visualRect(index).center();
            QTest::mouseDClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        } else {
            m_pFrame->OnIdleUpdate();
            EXPECT_TRUE(m_pFrame->ExecuteCommand(ID_PRESET_SELECT));
        }
        EXPECT_EQ(m_pFrame->GetTabWorkspace()->currentIndex(), 0) << apply.pszFile;
        EXPECT_EQ(undoable(), nBefore + 1) << apply.pszFile;
        ASSERT_TRUE(WaitFor([&] { return !pDoc->m_tasks.IsPassActive(); }, 120000));
    }

    // A preset saved into the folder shows up and renders without a refresh.
    ShowPresetsTab();
    fs::copy_file(m_root / "content" / "Presets" / "02" / "Dramatic.vxh", m_user / "Dramatic.vxh");
    ASSERT_TRUE(WaitFor([&] { return Rendered(ItemNamed("Dramatic.vxh")); }, 120000));

    // The presets frame has no task panels: closing the project writes no
    // panel states under its numbers (151 + 4 is the editing frame's 155).
    m_pFrame->GetDocTemplate().CloseAllDocuments();
    EXPECT_EQ(m_pFrame->GetDocTemplate().GetPresetsFrame(), nullptr);
    for (const char* pszName : { "Tasks151", "Tasks153" })
        EXPECT_EQ(theApp.pProfile->GetProfileInt("Settings", pszName, -7), -7) << pszName;
}

TEST_F(PresetsPanel, RenameAndDeleteOnlyInTheUsersFoldersAndTheSetsComeFromTheProgram)
{
    theApp.settings.b3DLUTDownload = false;
    ASSERT_NE(OpenEditor(), nullptr);
    ShowPresetsTab();
    for (int32_t nId = ID_PRESET_SET_FIRST; nId <= ID_PRESET_SET_LAST; ++nId) {
        m_pFrame->ExecuteCommand(nId);
        EXPECT_EQ(theApp.settings.nPresetFolder, nId - ID_PRESET_SET_FIRST);
        EXPECT_TRUE(m_pFrame->UpdateCommand(nId).GetCheck() == 1);
        ScanDone();
        if (List()->GetRowCount() > 0)
            List()->setCurrentIndex(List()->GetModel()->index(0));
        const bool bEditable = nId == ID_PRESET_USER || (nId >= ID_PRESET_LUT_FIRST && nId < ID_PRESET_LUT_FIRST + 3);
        EXPECT_EQ(m_pFrame->UpdateCommand(ID_PRESET_DELETE).IsEnabled(), bEditable && List()->GetRowCount() > 0) << nId;
        if (!bEditable) {
            EXPECT_FALSE(m_pFrame->UpdateCommand(ID_PRESET_RENAME).IsEnabled()) << nId;
        }
    }
    // Delete in the user's presets asks our own question and moves the file
    // to the trash; in a shipped set the key does nothing.
    int nQuestions = 0;
    List()->SetQuestionFunction([&](const QString&) {
        ++nQuestions;
        return true;
    });
    m_pFrame->ExecuteCommand(ID_PRESET_USER);
    ASSERT_TRUE(WaitFor([&] { return ItemNamed("Broken.vxh") != nullptr; }));
    List()->setFocus();
    List()->selectionModel()->clearSelection();
    List()->setCurrentIndex(List()->GetModel()->index(List()->GetModel()->RowOf(ItemNamed("Broken.vxh"))));
    QTest::keyClick(List(), Qt::Key_Delete);
    EXPECT_EQ(nQuestions, 1);
    EXPECT_FALSE(fs::exists(m_user / "Broken.vxh"));
    EXPECT_TRUE(fs::exists(m_user / "Natural.vxh"));
    m_pFrame->ExecuteCommand(ID_PRESET_SET_FIRST);
    ScanDone();
    if (List()->GetRowCount() > 0) {
        List()->setCurrentIndex(List()->GetModel()->index(0));
        QTest::keyClick(List(), Qt::Key_Delete);
        EXPECT_EQ(nQuestions, 1) << "no question, no delete in a shipped set";
    }

    // The download dialog shows once for a LUT folder; ticked, never again.
    theApp.settings.b3DLUTDownload = true;
    int nDialogs = 0;
    SLutDownloadText shown;
    Presets()->GetView()->m_pfnLutDownloadDialog = [&](const SLutDownloadText& text) {
        ++nDialogs;
        shown = text;
        return true;
    };
    m_pFrame->ExecuteCommand(ID_PRESET_LUT_FIRST + 1);
    EXPECT_EQ(nDialogs, 1);
    EXPECT_FALSE(shown.bLinks) << "no download page is set up";
    EXPECT_FALSE(theApp.settings.b3DLUTDownload);
    m_pFrame->ExecuteCommand(ID_PRESET_LUT_FIRST + 2);
    EXPECT_EQ(nDialogs, 1);

    // LUT folder 1 starts with the shipped LUTs when the program has them.
    fs::path shipped;
    std::string strMask;
    if (GetProgramDataFolder(shipped) && fs::is_directory(shipped / "3DLUT" / "01")) {
        m_pFrame->ExecuteCommand(ID_PRESET_LUT_FIRST);
        EXPECT_TRUE(WaitFor([&] { return List()->GetRowCount() >= 4; }));
    }

    // LUTs put into a LUT folder show as the project's image through each.
    const fs::path luts = m_root / "data" / "Quorvalund" / "Velantrix" / "3DLUT" / "02";
    for (const auto& entry : fs::directory_iterator(m_root / "content" / "3DLUT" / "01"))
        fs::copy_file(entry.path(), luts / entry.path().filename());
    m_pFrame->ExecuteCommand(ID_PRESET_LUT_FIRST + 1);
    ASSERT_TRUE(WaitFor(
        [&] {
            return List()->GetRowCount() == 5 && Rendered(ItemNamed("Warm.cube")) && Rendered(ItemNamed("Cool.cube"))
                && Rendered(ItemNamed("Faded.cube")) && Rendered(ItemNamed("Teal and orange.cube"))
                && Rendered(ItemNamed("High contrast black and white.cube"));
        },
        120000));
    EXPECT_EQ(ItemNamed("Warm.cube")->GetKind(), PRESET_KIND_LUT);
    EXPECT_NE(ListPicture(ItemNamed("Warm.cube")), ListPicture(ItemNamed("Cool.cube")));
    QTest::qWait(200);
    EXPECT_TRUE(m_pFrame->grab().save(QString::fromStdString(ScreenshotPath("presets-tab-luts.png"))));
}

// A sort while a preset's label is edited: the typed name lands on the
// preset it was typed for, keeping its ".vxh"; a preset chosen before a sort
// is the one Delete asks about.
TEST_F(PresetsPanel, ARenameAndTheSelectionFollowTheirPresetThroughASort)
{
    theApp.settings.b3DLUTDownload = false;
    ASSERT_NE(OpenEditor(), nullptr);
    ShowPresetsTab();
    m_pFrame->ExecuteCommand(ID_PRESET_USER);
    ScanDone();
    ASSERT_TRUE(WaitFor([&] { return List()->GetRowCount() == 3; }));
    m_pFrame->ExecuteCommand(ID_PRESET_SORT_FIRST); // by name
    if (List()->GetSortKey() < 0)
        m_pFrame->ExecuteCommand(ID_PRESET_ASCENDING);
    ASSERT_EQ(RowOf("Natural.vxh"), 2);
    m_pFrame->activateWindow();
    List()->setFocus();
    ASSERT_TRUE(WaitFor([&] { return List()->hasFocus(); }));

    QLineEdit* pEditor = RenameWithF2("Natural.vxh");
    ASSERT_NE(pEditor, nullptr) << "F2 opens the label";
    EXPECT_EQ(pEditor->text(), QStringLiteral("Natural.vxh"));
    pEditor->selectAll();
    QTest::keyClicks(pEditor, QStringLiteral("Warm"));
    m_pFrame->ExecuteCommand(ID_PRESET_ASCENDING);
    ASSERT_EQ(RowOf("Natural.vxh"), 0) << "the order is reversed";
    EXPECT_EQ(List()->GetEditedIndex().row(), 0) << "the rename moved with its preset";
    QTest::qWait(100);
    EXPECT_TRUE(m_pFrame->grab().save(QString::fromStdString(ScreenshotPath("presets-rename-during-sort.png"))));
    QTest::keyClick(pEditor, Qt::Key_Return);
    // Enter ends the rename: it does not apply the preset.
    EXPECT_TRUE(WaitFor([&] { return !List()->IsEditingLabel(); }));
    EXPECT_EQ(m_pFrame->GetTabWorkspace()->currentWidget(), Presets()) << "Enter applied the preset";
    EXPECT_TRUE(fs::exists(m_user / "Warm.vxh")) << "the preset keeps its extension";
    EXPECT_FALSE(fs::exists(m_user / "Natural.vxh"));
    EXPECT_TRUE(fs::exists(m_user / "Black and white.vxh")) << "the preset now on the edited row keeps its name";
    EXPECT_TRUE(fs::exists(m_user / "Broken.vxh"));
    EXPECT_TRUE(WaitFor([&] { return ItemNamed("Warm.vxh") != nullptr && ItemNamed("Natural.vxh") == nullptr; }))
        << "the list shows the renamed preset";
    EXPECT_EQ(m_boxes.texts, std::vector<std::string> {});

    // The last preset chosen, the order reversed again: Delete asks about it.
    const QModelIndex mono = List()->GetModel()->index(RowOf("Black and white.vxh"));
    ASSERT_EQ(mono.row(), 2);
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, List()->visualRect(mono).center());
    m_pFrame->ExecuteCommand(ID_PRESET_ASCENDING);
    ASSERT_EQ(RowOf("Black and white.vxh"), 0);
    std::vector<std::string> asked;
    List()->SetQuestionFunction([&](const QString& strText) {
        asked.push_back(strText.toStdString());
        return false;
    });
    QTest::keyClick(List(), Qt::Key_Delete);
    EXPECT_EQ(
        asked, std::vector<std::string> { "Move \"" + (m_user / "Black and white.vxh").string() + "\" to the trash?" });
}

// Presets and 3D LUTs renamed without their extension keep it and stay in
// their list; a name of spaces alone is refused with the reason.
TEST_F(PresetsPanel, APresetOrLutRenamedWithoutItsExtensionKeepsItAndSpacesAloneAreRefused)
{
    theApp.settings.b3DLUTDownload = false;
    ASSERT_NE(OpenEditor(), nullptr);
    ShowPresetsTab();
    m_pFrame->ExecuteCommand(ID_PRESET_LUT_FIRST + 1);
    const fs::path luts = m_root / "data" / "Quorvalund" / "Velantrix" / "3DLUT" / "02";
    ASSERT_TRUE(fs::is_directory(luts));
    fs::copy_file(m_root / "content" / "3DLUT" / "01" / "Warm.cube", luts / "Warm.cube");
    const struct {
        int32_t nSet;
        const char* pszFile;
        const char* pszTyped;
        const char* pszAfter; // the file's name afterwards
        const char* pszBox; // what the refusal says
    } cases[] = {
        { ID_PRESET_LUT_FIRST + 1, "Warm.cube", "Sunny", "Sunny.cube", "" },
        { ID_PRESET_LUT_FIRST + 1, "Sunny.cube", "   ", "Sunny.cube",
            "Cannot rename \"Sunny.cube\" to \"   \": a name cannot be only spaces." },
        { ID_PRESET_USER, "Natural.vxh", "Evening", "Evening.vxh", "" },
        { ID_PRESET_USER, "Evening.vxh", "  ", "Evening.vxh",
            "Cannot rename \"Evening.vxh\" to \"  \": a name cannot be only spaces." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszFile) + " to \"" + c.pszTyped + "\"");
        m_pFrame->ExecuteCommand(c.nSet);
        ScanDone();
        ASSERT_TRUE(WaitFor([&] { return ItemNamed(c.pszFile) != nullptr; }));
        const fs::path folder = fs::path(ItemNamed(c.pszFile)->GetPath()).parent_path();
        m_boxes.texts.clear();
        m_pFrame->activateWindow();
        List()->setFocus();
        QLineEdit* pEditor = RenameWithF2(c.pszFile);
        ASSERT_NE(pEditor, nullptr) << "F2 opens the label";
        pEditor->selectAll();
        QTest::keyClicks(pEditor, QString::fromUtf8(c.pszTyped));
        QTest::keyClick(pEditor, Qt::Key_Return);
        EXPECT_TRUE(WaitFor([&] { return !List()->IsEditingLabel(); }));
        EXPECT_EQ(m_pFrame->GetTabWorkspace()->currentWidget(), Presets()) << "Enter applied the file";
        EXPECT_TRUE(fs::exists(folder / c.pszAfter));
        EXPECT_TRUE(WaitFor([&] { return ItemNamed(c.pszAfter) != nullptr; })) << "the list shows the file";
        if (*c.pszBox != 0)
            EXPECT_TRUE(WaitFor([&] { return !m_boxes.texts.empty(); }));
        QTest::qWait(50);
        EXPECT_EQ(m_boxes.texts, *c.pszBox ? std::vector<std::string> { c.pszBox } : std::vector<std::string> {});
    }
}

// The download dialog belongs to a LUT folder with nothing to show: over
// the five shipped LUTs it stays away; over a folder without a LUT it comes
// up with one button, Close (its box left unticked, it comes again).
TEST_F(PresetsPanel, TheLutDownloadDialogOpensOnlyOverAnEmptyLutFolder)
{
    ASSERT_NE(OpenEditor(), nullptr);
    ShowPresetsTab();
    const fs::path luts = m_root / "data" / "Quorvalund" / "Velantrix" / "3DLUT";
    fs::create_directories(luts / "03");
    for (const auto& entry : fs::directory_iterator(m_root / "content" / "3DLUT" / "01"))
        fs::copy_file(entry.path(), luts / "03" / entry.path().filename());
    ASSERT_EQ(std::distance(fs::directory_iterator(luts / "03"), fs::directory_iterator()), 5);
    fs::create_directories(luts / "02");
    std::ofstream(luts / "02" / "notes.txt") << "not a LUT";

    struct SShown {
        QString strInstruction;
        QStringList buttons;
    };
    std::vector<SShown> shown;
    // Reads each real dialog once it is up, then closes it with its button.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* pDialog = qobject_cast<CTaskDialog*>(QApplication::activeModalWidget());
        if (pDialog == nullptr || !pDialog->isVisible())
            return;
        SShown dialog { pDialog->GetMainInstruction(), {} };
        QPushButton* pClose = nullptr;
        for (QPushButton* pButton : pDialog->findChildren<QPushButton*>()) {
            if (!pButton->isVisible())
                continue;
            dialog.buttons.push_back(pButton->text().remove(QLatin1Char('&')));
            pClose = pButton;
        }
        shown.push_back(dialog);
        if (pClose != nullptr)
            pClose->click();
        else
            pDialog->EndDialog(IDCANCEL);
    });
    watch.start(50);
    const struct {
        const char* pszCase;
        int32_t nCommand;
        size_t nDialogs;
    } cases[] = {
        { "five LUTs", ID_PRESET_LUT_FIRST + 2, 0 },
        { "no LUT, only a text file", ID_PRESET_LUT_FIRST + 1, 1 },
    };
    for (const auto& c : cases) {
        theApp.settings.b3DLUTDownload = true;
        shown.clear();
        m_pFrame->ExecuteCommand(c.nCommand);
        QTest::qWait(300);
        ASSERT_EQ(shown.size(), c.nDialogs) << c.pszCase;
        EXPECT_TRUE(theApp.settings.b3DLUTDownload) << c.pszCase << ": on while the box is left unticked";
        if (c.nDialogs > 0) {
            EXPECT_EQ(shown[0].strInstruction, QStringLiteral("3D LUT files are required.")) << c.pszCase;
            EXPECT_EQ(shown[0].buttons, QStringList { QStringLiteral("Close") }) << c.pszCase;
        }
    }
    ScanDone();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Presets that hold nothing to show (an empty file, a file of a schema too
// old to read) are marked as failed: none of them takes the picture the
// preview renderer made for the preset before it.
TEST_F(PresetsPanel, APresetThatCannotBeReadIsMarkedAndNeverShowsThePictureOfThePresetBeforeIt)
{
    // Named to come right after Natural.vxh in the list's order.
    std::ifstream in(m_user / "Natural.vxh", std::ios::binary);
    std::vector<char> old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(old.size(), 12u);
    // The third word of the header is the schema: one below the oldest read.
    const uint32_t nOldSchema = 45;
    std::memcpy(old.data() + 8, &nOldSchema, sizeof(nOldSchema));
    std::ofstream(m_user / "Old schema.vxh", std::ios::binary)
        .write(old.data(), static_cast<std::streamsize>(old.size()));
    std::ofstream(m_user / "Zero bytes.vxh").close();

    ASSERT_NE(OpenEditor(), nullptr);
    ShowPresetsTab();
    ASSERT_TRUE(WaitFor(
        [&] {
            return Rendered(ItemNamed("Natural.vxh")) && ItemNamed("Old schema.vxh") != nullptr
                && ItemNamed("Old schema.vxh")->IsFailed() && ItemNamed("Zero bytes.vxh") != nullptr
                && ItemNamed("Zero bytes.vxh")->IsFailed();
        },
        120000));
    for (const char* pszName : { "Old schema.vxh", "Zero bytes.vxh" }) {
        EXPECT_FALSE(Rendered(ItemNamed(pszName))) << pszName;
        EXPECT_TRUE(ListPicture(ItemNamed(pszName)).isNull()) << pszName;
    }
    // The list draws them with the mark of a file that cannot be read, as
    // it draws a file that is no preset at all.
    auto picture = [&](const char* pszName) {
        const QModelIndex index = List()->GetModel()->index(List()->GetModel()->RowOf(ItemNamed(pszName)));
        List()->scrollTo(index);
        QTest::qWait(100);
        QRect cell = List()->visualRect(index);
        cell.setHeight(List()->GetThumbSize());
        return List()->viewport()->grab().toImage().copy(cell);
    };
    const QImage broken = picture("Broken.vxh");
    EXPECT_NE(broken, picture("Natural.vxh"));
    for (const char* pszName : { "Old schema.vxh", "Zero bytes.vxh" })
        EXPECT_EQ(picture(pszName), broken) << pszName;
    EXPECT_TRUE(List()->viewport()->grab().save(QString::fromStdString(ScreenshotPath("presets-unreadable.png"))));
}

// The user's presets folder as a link to a folder elsewhere: the link
// removed empties the list (the presets of its old target are no longer
// the user's), and a preset saved into the folder made again appears
// without a refresh.
TEST_F(PresetsPanel, ALinkedPresetsFolderRemovedEmptiesTheListAndAPresetSavedAfterShowsWithoutARefresh)
{
    const fs::path elsewhere = m_root / "elsewhere";
    fs::rename(m_user, elsewhere);
    fs::create_directory_symlink(elsewhere, m_user);
    ASSERT_NE(OpenEditor(), nullptr);
    ShowPresetsTab();
    ASSERT_TRUE(WaitFor([&] { return Rendered(ItemNamed("Natural.vxh")); }, 120000));

    fs::remove(m_user);
    ASSERT_TRUE(WaitFor([&] { return List()->GetRowCount() == 0; }));
    EXPECT_FALSE(List()->IsFolderValid());
    m_pFrame->OnIdleUpdate();
    EXPECT_FALSE(m_pFrame->UpdateCommand(ID_PRESET_DELETE).IsEnabled());

    // Saved as the program saves a preset: into the user's folder, made
    // when missing.
    fs::path folder;
    std::string strMask;
    ASSERT_TRUE(ResolvePresetFolder(3, folder, strMask));
    fs::copy_file(elsewhere / "Black and white.vxh", folder / "Saved.vxh");
    ASSERT_TRUE(WaitFor([&] { return Rendered(ItemNamed("Saved.vxh")); }, 120000));
    EXPECT_EQ(List()->GetRowCount(), 1);
    EXPECT_TRUE(fs::exists(elsewhere / "Natural.vxh"));
}

// The user's presets folder replaced by a file while on show: the list
// empties and says why, also after a refresh made while the file stands
// there; once a folder is there again its presets show without a refresh.
TEST_F(PresetsPanel, AUserPresetsFolderReplacedByAFileSaysWhyAndShowsAgainOnceItIsAFolder)
{
    ASSERT_NE(OpenEditor(), nullptr);
    ShowPresetsTab();
    ASSERT_TRUE(WaitFor([&] { return Rendered(ItemNamed("Natural.vxh")); }, 120000));
    const fs::path kept = m_root / "kept";
    fs::rename(m_user, kept);
    std::ofstream(m_user) << "a file in the folder's place";
    auto saysWhy = [&] {
        const std::string strShown = List()->GetStatusText().toStdString();
        return strShown.find("user presets") != std::string::npos && strShown.find(m_user.string()) != std::string::npos
            && strShown.find("Not a directory") != std::string::npos;
    };
    ASSERT_TRUE(WaitFor([&] { return List()->GetRowCount() == 0; }));
    EXPECT_TRUE(WaitFor(saysWhy)) << List()->GetStatusText().toStdString();
    EXPECT_FALSE(List()->IsFolderValid());

    m_pFrame->ExecuteCommand(ID_PRESET_REFRESH);
    EXPECT_EQ(List()->GetRowCount(), 0);
    EXPECT_TRUE(saysWhy()) << "after a refresh: " << List()->GetStatusText().toStdString();

    fs::remove(m_user);
    fs::rename(kept, m_user);
    EXPECT_TRUE(WaitFor([&] { return Rendered(ItemNamed("Natural.vxh")); }, 120000)) << "no refresh needed";
    EXPECT_TRUE(List()->IsFolderValid());
    EXPECT_EQ(List()->GetRowCount(), 3);
}

// A file where the user's presets folder should be: User Presets shows an
// empty list that says why, and no command reaches the set shown before it
// (the program's shipped presets), from start-up or after a switch.
TEST_F(PresetsPanel, AUserPresetsFolderThatCannotBeOpenedShowsWhyAndNoCommandReachesTheShippedSet)
{
    SetProgramDataFolder(m_root / "content");
    struct SForget {
        ~SForget() { SetProgramDataFolder({}); }
    } forget;
    const fs::path shipped = m_root / "content" / "Presets" / "01";
    std::set<std::string> shippedNames;
    for (const auto& entry : fs::directory_iterator(shipped))
        shippedNames.insert(entry.path().filename().string());
    ASSERT_FALSE(shippedNames.empty());
    fs::remove_all(m_user);
    std::ofstream(m_user) << "a file in the folder's place";

    int nQuestions = 0;
    auto expectNothingActs = [&](const char* pszWhen) {
        EXPECT_TRUE(m_pFrame->UpdateCommand(ID_PRESET_USER).GetCheck() == 1) << pszWhen;
        EXPECT_EQ(List()->GetRowCount(), 0) << pszWhen;
        const std::string strShown = List()->GetStatusText().toStdString();
        EXPECT_NE(strShown.find("user presets"), std::string::npos) << pszWhen << ": " << strShown;
        EXPECT_NE(strShown.find(m_user.string()), std::string::npos) << pszWhen << ": " << strShown;
        EXPECT_NE(strShown.find("Not a directory"), std::string::npos) << pszWhen << ": " << strShown;
        m_pFrame->OnIdleUpdate();
        EXPECT_FALSE(m_pFrame->UpdateCommand(ID_PRESET_DELETE).IsEnabled()) << pszWhen;
        EXPECT_FALSE(m_pFrame->UpdateCommand(ID_PRESET_RENAME).IsEnabled()) << pszWhen;
        List()->setFocus();
        QTest::keyClick(List(), Qt::Key_Delete);
        QTest::keyClick(List(), Qt::Key_F2);
        m_pFrame->ExecuteCommand(ID_PRESET_DELETE);
        m_pFrame->ExecuteCommand(ID_PRESET_RENAME);
        EXPECT_EQ(nQuestions, 0) << pszWhen;
        const QLineEdit* pEditor = List()->findChild<QLineEdit*>();
        EXPECT_TRUE(pEditor == nullptr || !pEditor->isVisible()) << pszWhen << ": no name is being edited";
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(shipped))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names, shippedNames) << pszWhen;
    };

    // From start-up.
    ASSERT_NE(OpenEditor(), nullptr);
    ShowPresetsTab();
    List()->SetQuestionFunction([&](const QString&) {
        ++nQuestions;
        return true;
    });
    expectNothingActs("at start-up");

    // After the shipped set was on show with a row selected.
    m_pFrame->ExecuteCommand(ID_PRESET_SET_FIRST);
    ScanDone();
    ASSERT_GT(List()->GetRowCount(), 0);
    List()->setCurrentIndex(List()->GetModel()->index(0));
    m_pFrame->OnIdleUpdate();
    EXPECT_FALSE(m_pFrame->UpdateCommand(ID_PRESET_DELETE).IsEnabled()) << "a shipped set";
    m_pFrame->ExecuteCommand(ID_PRESET_USER);
    ScanDone();
    expectNothingActs("after the shipped set");
    QTest::qWait(200);
    EXPECT_TRUE(m_pFrame->grab().save(QString::fromStdString(ScreenshotPath("presets-user-folder-is-a-file.png"))));

    // The folder made again: User Presets shows it and its commands work.
    fs::remove(m_user);
    fs::create_directories(m_user);
    std::ofstream(m_user / "Mine.vxh") << "not a project file";
    m_pFrame->ExecuteCommand(ID_PRESET_USER);
    ASSERT_TRUE(WaitFor([&] { return ItemNamed("Mine.vxh") != nullptr; }));
    List()->setCurrentIndex(List()->GetModel()->index(0));
    m_pFrame->OnIdleUpdate();
    EXPECT_TRUE(m_pFrame->UpdateCommand(ID_PRESET_DELETE).IsEnabled());
}

// A new user (empty settings and data folders) who runs "Create 3D LUT
// preset" before ever opening LUT folder 1: the open dialog lists the test
// image the program saves (".tiff"), the name dialog is wide enough for its
// title, and LUT folder 1 then shows the shipped LUTs beside the new preset.
class NewUserPresetsPanel : public PresetsPanel {
protected:
    void SetUp() override
    {
        PresetsPanel::SetUp();
        const char* pszConfig = std::getenv("XDG_CONFIG_HOME");
        m_bHadConfig = pszConfig != nullptr;
        m_strOldConfig = m_bHadConfig ? pszConfig : "";
        fs::create_directories(m_root / "new" / "config");
        fs::create_directories(m_root / "new" / "data");
        ::setenv("XDG_CONFIG_HOME", (m_root / "new" / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_root / "new" / "data").c_str(), 1);
        // The program's shipped presets and LUTs.
        SetProgramDataFolder(m_root / "content");
        theApp.settings.nPresetFolder = 0;
        theApp.settings.b3DLUTDownload = true;
        // The program's own dialogs, answered as the user does: on the
        // offscreen platform the program would count them as cancelled.
        SetFilePromptHandler(ShowFileDialog);
        SetTextPromptHandler(ShowTextDialog);
    }
    void TearDown() override
    {
        SetFilePromptHandler(nullptr);
        SetTextPromptHandler(nullptr);
        PresetsPanel::TearDown();
        SetProgramDataFolder({});
        if (m_bHadConfig)
            ::setenv("XDG_CONFIG_HOME", m_strOldConfig.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    // The row of a name in a file dialog's list; an invalid index when it
    // does not show it.
    static QModelIndex ShownFile(QFileDialog& dialog, const QString& strName)
    {
        auto* pView = dialog.findChild<QListView*>(QStringLiteral("listView"));
        if (pView == nullptr || pView->model() == nullptr)
            return {};
        const QAbstractItemModel& model = *pView->model();
        for (int nRow = 0; nRow < model.rowCount(pView->rootIndex()); ++nRow) {
            const QModelIndex index = model.index(nRow, 0, pView->rootIndex());
            if (index.data().toString() == strName)
                return index;
        }
        return {};
    }

    bool m_bHadConfig = false;
    std::string m_strOldConfig;
};

TEST_F(NewUserPresetsPanel, TheFirstLutPresetLandsBesideTheShippedLuts)
{
    const fs::path folder = m_root / "new" / "data" / "Quorvalund" / "Velantrix" / "3DLUT" / "01";
    const fs::path shipped = m_root / "content" / "3DLUT" / "01";
    // The test image as the program saves it, and a processed copy under
    // the other spelling.
    const fs::path images = m_root / "grading";
    fs::create_directories(images);
    std::string strError;
    ASSERT_EQ(Save3DLutTestImage(images / "3DLUT_TestImage.tiff", strError), 1) << strError;
    fs::copy_file(images / "3DLUT_TestImage.tiff", images / "graded.tif");
    std::ofstream(images / "notes.txt") << "not an image";

    ASSERT_NE(OpenEditor(), nullptr);
    ShowPresetsTab();
    ScanDone();
    ASSERT_FALSE(fs::exists(folder)) << "the panel shows preset set 1; LUT folder 1 was never opened";

    // Answers each dialog as the user does, once it is up.
    struct SSeen {
        bool bOpenDialog = false;
        bool bListed = false; // the test image is in the list
        bool bChoosable = false; // and can be chosen there
        QString strNameTitle;
        QString strNameStart;
        int nNameWidth = 0;
        int nTaskDialogs = 0;
    } seen;
    bool bNavigated = false;
    bool bOpenPressed = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* pModal = QApplication::activeModalWidget();
        if (pModal == nullptr || !pModal->isVisible())
            return;
        if (auto* pFiles = qobject_cast<QFileDialog*>(pModal)) {
            // A dialog that kept its file after Open (it cannot choose one
            // it does not list) is cancelled.
            if (bOpenPressed) {
                pFiles->reject();
                return;
            }
            if (!bNavigated) {
                pFiles->setDirectory(QString::fromStdString(images.string()));
                bNavigated = true;
                return;
            }
            // The folder is read once the file of the old spelling shows.
            if (!ShownFile(*pFiles, QStringLiteral("graded.tif")).isValid())
                return;
            seen.bOpenDialog = true;
            const QModelIndex image = ShownFile(*pFiles, QStringLiteral("3DLUT_TestImage.tiff"));
            seen.bListed = image.isValid();
            seen.bChoosable = image.isValid() && (image.flags() & Qt::ItemIsEnabled);
            EXPECT_TRUE(pFiles->grab().save(QString::fromStdString(ScreenshotPath("create-lut-preset-open.png"))));
            auto* pEdit = pFiles->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            auto* pButtons = pFiles->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            if (pEdit == nullptr || pButtons == nullptr || pButtons->button(QDialogButtonBox::Open) == nullptr) {
                pFiles->reject();
                return;
            }
            pEdit->clear();
            QTest::keyClicks(pEdit, QStringLiteral("3DLUT_TestImage.tiff"));
            bOpenPressed = true;
            pButtons->button(QDialogButtonBox::Open)->click();
        } else if (auto* pTask = qobject_cast<CTaskDialog*>(pModal)) {
            ++seen.nTaskDialogs;
            pTask->EndDialog(IDCANCEL);
        } else if (auto* pName = qobject_cast<QDialog*>(pModal)) {
            auto* pEdit = pName->findChild<QLineEdit*>();
            if (pEdit == nullptr)
                return;
            seen.strNameTitle = pName->windowTitle();
            seen.strNameStart = pEdit->text();
            seen.nNameWidth = pName->width();
            EXPECT_TRUE(pName->grab().save(QString::fromStdString(ScreenshotPath("create-lut-preset-name.png"))));
            pEdit->clear();
            QTest::keyClicks(pEdit, QStringLiteral("My look"));
            QTest::keyClick(pEdit, Qt::Key_Return);
        }
    });
    driver.start(50);
    m_pFrame->OnIdleUpdate();
    ASSERT_TRUE(m_pFrame->ExecuteCommand(ID_CREATE_3DLUT_PRESET));
    driver.stop();

    ASSERT_TRUE(seen.bOpenDialog);
    ASSERT_TRUE(seen.bListed) << "the open dialog lists the test image the program saves";
    EXPECT_TRUE(seen.bChoosable);
    EXPECT_EQ(seen.strNameTitle, QStringLiteral("Create new 3D LUT preset"));
    EXPECT_EQ(seen.strNameStart, QStringLiteral("3DLUT_TestImage"));
    // A window manager's title bar holds the whole title.
    EXPECT_GE(seen.nNameWidth, TitleRoomWidth(seen.strNameTitle, SystemTitleFont()))
        << "the name dialog is too narrow for its title";
    EXPECT_EQ(m_boxes.nBoxes, 0);

    // The preset went into LUT folder 1 beside the shipped LUTs.
    std::set<std::string> expected;
    for (const auto& entry : fs::directory_iterator(shipped))
        expected.insert(entry.path().filename().string());
    ASSERT_GE(expected.size(), 3u);
    expected.insert("My look.v3dl");
    std::set<std::string> present;
    for (const auto& entry : fs::directory_iterator(folder))
        present.insert(entry.path().filename().string());
    EXPECT_EQ(present, expected);

    // Opened, the folder shows them all, each as the project's image through
    // it, and offers no download.
    m_pFrame->ExecuteCommand(ID_PRESET_LUT_FIRST);
    ASSERT_TRUE(WaitFor(
        [&] {
            if (List()->GetRowCount() != static_cast<int>(expected.size()))
                return false;
            return std::all_of(expected.begin(), expected.end(),
                [&](const std::string& strName) { return Rendered(ItemNamed(strName)); });
        },
        120000));
    EXPECT_EQ(seen.nTaskDialogs, 0);
    // Room for both rows with their names.
    m_pFrame->resize(1280, 1000);
    QTest::qWait(200);
    EXPECT_TRUE(m_pFrame->grab().save(QString::fromStdString(ScreenshotPath("lut-folder-1-new-user.png"))));
}

TEST_F(PresetsPanel, OnlyANewImageListRendersAgainAndNothingRendersWhileSwitchedOffAndHidden)
{
    CVelantrixDoc* pDoc = OpenEditor();
    ASSERT_NE(pDoc, nullptr);
    ShowPresetsTab();
    ASSERT_TRUE(WaitFor([&] { return Rendered(ItemNamed("Natural.vxh")); }, 120000));
    CThumbItemPreset* pBefore = ItemNamed("Natural.vxh");

    // The noise option alone: the same items keep their previews.
    pDoc->OnNoiseReduction();
    QTest::qWait(200);
    EXPECT_EQ(ItemNamed("Natural.vxh"), pBefore);
    EXPECT_TRUE(Rendered(pBefore));

    // One image less: every preview is made again.
    CTaskParamsLoad fewer;
    {
        std::lock_guard<std::recursive_mutex> lock(pDoc->m_taskLoad.m_mutex);
        fewer.CopyFrom(*pDoc->m_taskLoad.m_pParams);
    }
    fewer.m_items.pop_back();
    pDoc->m_taskLoad.SetParams(fewer);
    pDoc->StartProcessing(&pDoc->m_taskLoad, 0);
    EXPECT_TRUE(WaitFor([&] { return ItemNamed("Natural.vxh") != pBefore; }));
    ASSERT_TRUE(WaitFor([&] { return Rendered(ItemNamed("Natural.vxh")); }, 120000));

    // Background rendering off and the editing tab in front: a refresh
    // renders nothing.
    theApp.settings.bPresetProcess = false;
    m_pFrame->GetTabWorkspace()->setCurrentIndex(0);
    List()->Refresh();
    QTest::qWait(1500);
    ASSERT_NE(ItemNamed("Natural.vxh"), nullptr);
    EXPECT_FALSE(Rendered(ItemNamed("Natural.vxh")));
    EXPECT_FALSE(Rendered(ItemNamed("Black and white.vxh")));
    // Shown again, what is drawn renders.
    ShowPresetsTab();
    EXPECT_TRUE(WaitFor([&] { return Rendered(ItemNamed("Natural.vxh")); }, 120000));
}

} // namespace
