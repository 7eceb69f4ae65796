#pragma once
// Base of the window tests that drive a project's editing frame over a real
// document: a settings file of the test's own, 96 dpi, three worker threads
// and a small bracket written into a folder of the test's own, and the frame
// and document torn down in that order.
#include "common/ProfileStore.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/ui/frames/CEditorFrame.h"
#include "editor/ui/panel/CProcessingWnd.h"
#include "image/core/AppServices.h"
#include "samples/BracketGenerator.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

class CFrameOnBracketTest : public ::testing::Test {
public:
    static constexpr int kPassTimeoutMs = 60000;

    // strFolder: the start of the test folder's name (the process id
    // follows); the bracket's exposures are nWidth x nHeight.
    explicit CFrameOnBracketTest(std::string strFolder, int32_t nWidth = 96, int32_t nHeight = 64)
        : m_strFolder(std::move(strFolder))
        , m_nWidth(nWidth)
        , m_nHeight(nHeight)
    {
    }

    void SetUp() override
    {
        m_root = std::filesystem::temp_directory_path() / (m_strFolder + std::to_string(::getpid()));
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root);
        m_pSavedProfile = std::move(theApp.pProfile);
        theApp.pProfile = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
        m_nSavedDpi = theApp.nScreenDpi;
        theApp.nScreenDpi = 96;
        m_nSavedThreads = g_app.nWorkerThreads;
        g_app.nWorkerThreads = 3;
        SBracketSpec spec;
        spec.nWidth = m_nWidth;
        spec.nHeight = m_nHeight;
        m_bracket = WriteBracket(spec, m_root / "shots", EBracketFormat::Jpeg8);
        ASSERT_EQ(m_bracket.size(), 3u);
    }

    void TearDown() override
    {
        if (m_pFrame != nullptr) {
            m_pFrame->DestroyFrame();
            m_pFrame->AllowClose();
            m_pFrame.reset();
        }
        if (m_pDoc != nullptr) {
            m_pDoc->StopProcessing();
            m_pDoc.reset();
        }
        theApp.pProfile = std::move(m_pSavedProfile);
        theApp.nScreenDpi = m_nSavedDpi;
        g_app.nWorkerThreads = m_nSavedThreads;
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    // A new chain without colour management, alignment or ghost removal.
    static void Prepare(CVelantrixDoc& doc)
    {
        ASSERT_TRUE(doc.OnNewDocument());
        doc.m_tasks.m_bColorManaged = false;
        doc.EditParams<CTaskParamsMergeHDR>(&doc.m_taskMerge, [](CTaskParamsMergeHDR& p) {
            p.m_bAlignImages = false;
            p.m_bRemoveGhosts = false;
        });
    }

    // The document (with the bracket when bImages) and its frame, shown
    // 1000 pixels wide and nHeight high, with m_pWnd its processing pane.
    // Every start of processing is kept in m_starts and goes ahead only when
    // bProcess.
    void OpenFrame(bool bImages, bool bProcess, int nHeight = 1100)
    {
        m_pDoc = std::make_unique<CVelantrixDoc>();
        Prepare(*m_pDoc);
        if (bImages)
            m_pDoc->SetSourceFiles(m_bracket);
        m_pDoc->m_pfnOnStartProcessing = [this, bProcess](CTask* pTask, int32_t nCode) {
            m_starts.push_back({ pTask, nCode });
            return bProcess;
        };
        m_pFrame = std::make_unique<CFilesFrame>(m_pDoc.get());
        ASSERT_TRUE(m_pFrame->Create());
        m_pFrame->resize(1000, nHeight);
        m_pFrame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pFrame.get(), kEventWaitMs));
        m_pWnd = GetProcessingWnd(m_pFrame.get());
        ASSERT_NE(m_pWnd, nullptr);
    }

    // Lets the window thread run until the pass ended; true when it ended
    // done.
    bool WaitForPass()
    {
        const bool bEnded = QTest::qWaitFor([this] { return !m_pDoc->m_tasks.IsPassActive(); }, kPassTimeoutMs);
        QCoreApplication::processEvents();
        return bEnded && m_pDoc->WaitForProcessing() == TASK_RESULT_DONE;
    }

    struct SStart {
        CTask* pTask;
        int32_t nCode;
    };

    std::filesystem::path m_root;
    std::vector<std::filesystem::path> m_bracket;
    CTestQtApp m_qt;
    std::unique_ptr<CVelantrixDoc> m_pDoc;
    std::unique_ptr<CFilesFrame> m_pFrame;
    CProcessingWnd* m_pWnd = nullptr;
    std::vector<SStart> m_starts;

private:
    std::string m_strFolder;
    int32_t m_nWidth;
    int32_t m_nHeight;
    std::unique_ptr<IProfileStore> m_pSavedProfile;
    int32_t m_nSavedDpi = 96;
    int32_t m_nSavedThreads = 1;
};
