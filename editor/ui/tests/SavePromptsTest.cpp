// The editor's save prompts answered as a user does, in the real file
// dialog and the real question boxes: Save Project, Save As Preset and the
// 3D LUT test image write their file with the type's extension exactly once
// whatever dots the offered or typed name holds, ask before replacing the
// file they really write, and the program opens what they wrote. An image
// save that fails says which file it did not write and why.
#include "common/MessageBoxes.h"
#include "common/ProfileStore.h"
#include "editor/app/commands/CommandTable.h"
#include "editor/app/dialogs/FilePrompts.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/document/SaveFileDialogState.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/app/tests/UserDataHere.h"
#include "editor/ui/frames/CEditorDocTemplate.h"
#include "editor/ui/frames/CMainFrame.h"
#include "editor/ui/tests/DocLoadPaths.h"
#include "image/core/AppServices.h"
#include "image/pixels/CAImageRGB16.h"
#include "platform/tests/SaveWatch.h"
#include "samples/BracketGenerator.h"
#include "thumbs/ui/tests/DialogAnswers.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum class EPrompt { Project, Preset, TestImage };

struct SPromptKind {
    EPrompt prompt;
    const char* pszName;
    int32_t nCommand;
    const char* pszExtension;
};

const SPromptKind kPrompts[] = {
    { EPrompt::Project, "project", ID_FILE_SAVE, ".vxh" },
    { EPrompt::Preset, "preset", ID_SAVE_AS_PRESET, ".vxh" },
    { EPrompt::TestImage, "test image", ID_3DLUT_TEST_IMAGE, ".tiff" },
};

// The names of the entries of a folder, sorted.
std::vector<std::string> Entries(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The editor's main window over a small bracket, its dialogs and boxes the
// real ones, answered as the user does.
class SavePrompts : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxsavepromptsXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_pData = std::make_unique<CUserDataHere>(m_root / "data");
        m_pSavedProfile = std::move(theApp.pProfile);
        theApp.pProfile = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
        theApp.cmdInfo = CVelantrixCommandLineInfo();
        m_bSavedPreviewWarning = theApp.settings.bPreviewWarning;
        m_bSavedExternalEditor = theApp.settings.bRunExternalEditor;
        theApp.settings.bPreviewWarning = false;
        theApp.settings.bRunExternalEditor = false;
        m_pSavedBoxes = g_app.pMessageBoxes;
        g_app.pMessageBoxes = &m_boxes;
        SetFilePromptHandler(ShowFileDialog);

        SBracketSpec spec;
        spec.nWidth = 96;
        spec.nHeight = 64;
        m_bracket = WriteBracket(spec, m_root / "shots", EBracketFormat::Jpeg8);
        ASSERT_EQ(m_bracket.size(), 3u);
    }
    void TearDown() override
    {
        m_pFrame.reset();
        SetFilePromptHandler(nullptr);
        SetSaveDialogHandler(nullptr);
        g_app.pMessageBoxes = m_pSavedBoxes;
        theApp.settings.bPreviewWarning = m_bSavedPreviewWarning;
        theApp.settings.bRunExternalEditor = m_bSavedExternalEditor;
        theApp.cmdInfo = CVelantrixCommandLineInfo();
        theApp.pProfile = std::move(m_pSavedProfile);
        m_pData.reset();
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
    CVelantrixDoc* Doc() const { return m_pFrame->GetDocTemplate().GetDocument(); }

    // Runs the command with the steps the user takes in its dialogs
    // (CDialogAnswers); returns once the command has.
    void RunCommand(int32_t nCommand, const fs::path& folder, std::deque<std::string> steps)
    {
        m_answers.Expect(folder, std::move(steps));
        m_pFrame->ExecuteCommand(nCommand);
        EXPECT_TRUE(m_answers.AllTaken()) << m_answers.NextStep() << " was not reached";
    }

    // Reads what the prompt wrote as the program does: a project or a
    // preset with the project reader every open goes through, the test
    // image as the 16-bit TIFF that "Create 3D LUT preset" reads.
    void ExpectOpens(EPrompt prompt, const fs::path& file)
    {
        if (prompt == EPrompt::TestImage) {
            CAImageRGB16 image;
            EXPECT_EQ(image.LoadTiff(file, nullptr), 1) << file;
            return;
        }
        CVelantrixDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(file)) << file;
        std::vector<fs::path> images;
        for (const std::string& strPath : LoadPaths(doc))
            images.emplace_back(strPath);
        EXPECT_EQ(images, m_bracket) << file;
        EXPECT_FALSE(doc.IsModified());
        doc.StopProcessing();
    }

    // A project never saved, with the title given.
    void Untitled(const std::string& strTitle)
    {
        Doc()->SetPathName(std::string());
        Doc()->SetTitle(strTitle);
        Doc()->SetModifiedFlag(false);
    }

    CTestQtApp m_qt;
    fs::path m_root;
    std::vector<fs::path> m_bracket;
    std::unique_ptr<CMainFrame> m_pFrame;
    CMessageBoxes m_boxes;
    CDialogAnswers m_answers;

private:
    IMessageBoxes* m_pSavedBoxes = nullptr;
    std::unique_ptr<IProfileStore> m_pSavedProfile;
    std::unique_ptr<CUserDataHere> m_pData;
    bool m_bSavedPreviewWarning = true;
    bool m_bSavedExternalEditor = false;
};

} // namespace

TEST_F(SavePrompts, EachPromptGivesItsTypesExtensionOnceAndTheProgramOpensTheFile)
{
    ASSERT_NE(OpenEditor(), nullptr);
    // The test image prompt always offers its fixed name; rows without an
    // image file are about offered titles only.
    const struct {
        const char* pszCase;
        const char* pszTitle;
        const char* pszTyped; // null: the offered name as it stands
        const char* pszProject;
        const char* pszImage;
    } cases[] = {
        { "plain title offered", "Bracket_HDR", nullptr, "Bracket_HDR.vxh", "3DLUT_TestImage.tiff" },
        { "dated title offered", "2024.05.01 Sunset_HDR", nullptr, "2024.05.01 Sunset_HDR.vxh", nullptr },
        { "shortened title offered", "0_A_1_B_2_C...", nullptr, "0_A_1_B_2_C....vxh", nullptr },
        { "plain name typed", "Bracket_HDR", "plain", "plain.vxh", "plain.tiff" },
        { "dated name typed", "Bracket_HDR", "2024.05.01 Sunset", "2024.05.01 Sunset.vxh", "2024.05.01 Sunset.tiff" },
        { "name ending in dots typed", "Bracket_HDR", "A_B...", "A_B....vxh", "A_B....tiff" },
        { "another type's extension typed", "Bracket_HDR", "shot.jpg", "shot.jpg.vxh", "shot.jpg.tiff" },
        { "number after a dot typed", "Bracket_HDR", "lut.2024", "lut.2024.vxh", "lut.2024.tiff" },
        { "project extension typed", "Bracket_HDR", "keep.vxh", "keep.vxh", "keep.vxh.tiff" },
        { "project extension in capitals typed", "Bracket_HDR", "Keep.VXH", "Keep.VXH", "Keep.VXH.tiff" },
        { "image extension typed", "Bracket_HDR", "grid.tif", "grid.tif.vxh", "grid.tif" },
        { "image extension in capitals typed", "Bracket_HDR", "Grid.TIFF", "Grid.TIFF.vxh", "Grid.TIFF" },
    };
    int nCase = 0;
    for (const SPromptKind& kind : kPrompts) {
        for (const auto& c : cases) {
            const char* pszExpected = kind.prompt == EPrompt::TestImage ? c.pszImage : c.pszProject;
            if (pszExpected == nullptr)
                continue;
            SCOPED_TRACE(std::string(kind.pszName) + ": " + c.pszCase);
            const fs::path folder = m_root / "out" / std::to_string(++nCase);
            fs::create_directories(folder);
            Untitled(c.pszTitle);
            RunCommand(kind.nCommand, folder, { c.pszTyped == nullptr ? "offer" : std::string("type:") + c.pszTyped });
            ASSERT_EQ(m_answers.offered.size(), 1u);
            EXPECT_EQ(m_answers.offered[0], kind.prompt == EPrompt::TestImage ? "3DLUT_TestImage" : c.pszTitle);
            EXPECT_EQ(m_answers.asked, std::vector<std::string>());
            EXPECT_EQ(Entries(folder), std::vector<std::string> { pszExpected });
            if (kind.prompt == EPrompt::Project) {
                EXPECT_EQ(Doc()->GetPathName(), (folder / pszExpected).string());
            }
            ExpectOpens(kind.prompt, folder / pszExpected);
        }
    }
}

// Over an existing file the question names the file the save writes, with
// or without the extension typed: No keeps it and asks for a name again,
// Yes replaces it.
TEST_F(SavePrompts, EachPromptAsksBeforeReplacingTheFileItWrites)
{
    ASSERT_NE(OpenEditor(), nullptr);
    int nCase = 0;
    for (const SPromptKind& kind : kPrompts) {
        const std::string strFile = std::string("2024.05.01 Old") + kind.pszExtension;
        for (const std::string& strTyped : { std::string("2024.05.01 Old"), strFile }) {
            SCOPED_TRACE(std::string(kind.pszName) + ": " + strTyped);
            const fs::path folder = m_root / "over" / std::to_string(++nCase);
            fs::create_directories(folder);
            std::ofstream(folder / strFile) << "old";
            const std::string strQuestion = strFile + " already exists.\nDo you want to replace it?";

            Untitled("Bracket_HDR");
            RunCommand(kind.nCommand, folder, { "type:" + strTyped, "no", "cancel" });
            EXPECT_EQ(m_answers.asked, std::vector<std::string> { strQuestion });
            ASSERT_EQ(m_answers.offered.size(), 2u);
            EXPECT_EQ(m_answers.offered[1], strTyped) << "asked again with the name as typed";
            EXPECT_EQ(save_test::ReadText(folder / strFile), "old");
            EXPECT_EQ(Entries(folder), std::vector<std::string> { strFile });
            if (kind.prompt == EPrompt::Project) {
                EXPECT_EQ(Doc()->GetPathName(), "");
            }

            RunCommand(kind.nCommand, folder, { "type:" + strTyped, "yes" });
            EXPECT_EQ(m_answers.asked, std::vector<std::string> { strQuestion });
            EXPECT_NE(save_test::ReadText(folder / strFile), "old");
            EXPECT_EQ(Entries(folder), std::vector<std::string> { strFile });
            ExpectOpens(kind.prompt, folder / strFile);
        }
    }
}

// A save that cannot be written names the file and gives the system's
// reason, whatever stands in the way.
TEST_F(SavePrompts, AFailedImageSaveNamesTheFileAndTheReason)
{
    ASSERT_NE(OpenEditor(), nullptr);
    std::ofstream(m_root / "a file") << "not a folder";
    const struct {
        fs::path target;
        const char* pszReason;
        const char* pszShot;
    } cases[] = {
        { m_root / "gone" / "result.jpg", "No such file or directory", "image-save-failed.png" },
        { m_root / "a file" / "result.jpg", "Not a directory", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.string());
        SetSaveDialogHandler([&c](CSaveFileDialogState& state) {
            state.OnFileChosen(c.target);
            return true;
        });
        ASSERT_TRUE(WaitFor([&] { return m_pFrame->UpdateCommand(ID_SAVE_IMAGE_AS).IsEnabled(); }, 60000));
        m_answers.strBoxShot = c.pszShot;
        RunCommand(ID_SAVE_IMAGE_AS, m_root, { "ok" });
        EXPECT_EQ(m_answers.asked,
            std::vector<std::string> { "Failed to save image.\n" + c.target.string() + "\n" + c.pszReason });
        EXPECT_FALSE(fs::exists(c.target));
    }
}
