#include "editor/ui/frames/CEditorDocTemplate.h"

#include "editor/app/commands/PresetsFrameCommands.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/ui/frames/CEditorFrame.h"
#include "editor/ui/frames/CMainFrame.h"
#include "editor/ui/presets/CPresetsFrame.h"

#include <QApplication>
#include <QCursor>

#include <filesystem>
#include <new>

namespace {

// The wait cursor while a project opens.
class CWaitCursorScope {
public:
    CWaitCursorScope() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~CWaitCursorScope() { QApplication::restoreOverrideCursor(); }
};

// The command-line options of "-lr" as one undo step of the load and the
// merge task.
void ApplyCommandLineOptions(CVelantrixDoc& doc, const CVelantrixCommandLineInfo& cmd)
{
    CTask* pLoad = &doc.m_taskLoad;
    CTask* pMerge = &doc.m_taskMerge;
    doc.RecordUndo(pLoad, 0, true, UNDO_MODE_CHANGE, 0, 1);
    doc.RecordUndo(pMerge, 0, true, UNDO_MODE_CHANGE, 1, 1);
    doc.EditParams<CTaskParamsLoad>(pLoad, [&cmd](CTaskParamsLoad& p) {
        p.m_bNoiseReduction = cmd.bRawNoise;
        p.m_bCaReduction = cmd.bRemoveCA;
    });
    doc.EditParams<CTaskParamsMergeHDR>(pMerge, [&cmd](CTaskParamsMergeHDR& p) {
        p.m_nPanoramaMode = cmd.bPanorama ? 1 : 0;
        p.m_bPanorama = cmd.bPanorama;
        p.m_bRemoveGhosts = cmd.bDeghost;
        p.m_bAlignImages = cmd.bAlign;
    });
    doc.RecordUndo(pLoad, 0, false, UNDO_MODE_CHANGE, 0, 1);
    if (doc.RecordUndo(pMerge, 0, false, UNDO_MODE_CHANGE, 1, 1))
        doc.StartProcessing(pLoad, 0);
}

} // namespace

CEditorDocTemplate::CEditorDocTemplate(CMainFrame* pMainFrame)
    : m_pMainFrame(pMainFrame)
{
}

CEditorDocTemplate::~CEditorDocTemplate()
{
    CloseAllDocuments();
}

bool CEditorDocTemplate::SaveAllModified()
{
    return m_pDoc == nullptr || m_pDoc->SaveModified();
}

void CEditorDocTemplate::CloseAllDocuments()
{
    if (m_pDoc == nullptr)
        return;
    // The frames write their state while their windows still exist, then
    // go before the document they show.
    if (m_pPresetsFrame != nullptr) {
        m_pPresetsFrame->DestroyFrame();
        if (m_pMainFrame != nullptr)
            m_pMainFrame->RemoveFrame(m_pPresetsFrame);
        m_pPresetsFrame->AllowClose();
        delete m_pPresetsFrame;
        m_pPresetsFrame = nullptr;
    }
    if (m_pFilesFrame != nullptr) {
        m_pFilesFrame->DestroyFrame();
        if (m_pMainFrame != nullptr)
            m_pMainFrame->RemoveFrame(m_pFilesFrame);
        m_pFilesFrame->AllowClose();
        delete m_pFilesFrame;
        m_pFilesFrame = nullptr;
    }
    m_pDoc->OnCloseDocument();
    m_pDoc.reset();
}

CEditorFrame* CEditorDocTemplate::CreateDocFrame(int32_t nFrameId, CVelantrixDoc* pDoc)
{
    if ((nFrameId != IDR_EDITOR_FRAME_FILES && nFrameId != IDR_PRESETS_FRAME) || pDoc == nullptr)
        return nullptr;
    std::unique_ptr<CEditorFrame> pFrame;
    try {
        if (nFrameId == IDR_PRESETS_FRAME)
            pFrame = std::make_unique<CPresetsFrame>(pDoc, m_pMainFrame);
        else
            pFrame = std::make_unique<CFilesFrame>(pDoc, m_pMainFrame);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!pFrame->Create()) {
        pFrame->AllowClose();
        return nullptr;
    }
    pFrame->OnFrameLoaded();
    return pFrame.release();
}

void CEditorDocTemplate::ApplyDefaults(CVelantrixDoc& doc)
{
    const std::string strPath = theApp.settings.strDefaultPreset;
    if (strPath.empty())
        return;
    switch (doc.LoadDefaultsFile(strPath, strPath != m_strDamagedDefaults)) {
    case CVelantrixDoc::DefaultsLoad::Damaged:
        m_strDamagedDefaults = strPath;
        break;
    case CVelantrixDoc::DefaultsLoad::Applied:
    case CVelantrixDoc::DefaultsLoad::Missing:
        m_strDamagedDefaults.clear();
        break;
    }
}

CVelantrixDoc* CEditorDocTemplate::OpenDocumentFile(const std::string& strPath, bool bVisible)
{
    // The command line's project, images and options go to this open only:
    // they are taken from it once the open project has closed (a Cancel to
    // its save question leaves them for the next open).
    const CVelantrixCommandLineInfo& cmd = theApp.cmdInfo;
    SOpenRequest request;
    request.images = cmd.imagePaths;
    request.strProject = cmd.strProjectPath;
    request.bHandBack = cmd.bHandBack;
    request.bFromCommandLine = true;
    if (CVelantrixDoc::HasProjectExtension(strPath))
        request.strProject = strPath;
    if (request.images.empty() && !strPath.empty() && !request.bHandBack && request.strProject.empty())
        request.images.push_back(strPath);
    return Open(request, bVisible, {});
}

CVelantrixDoc* CEditorDocTemplate::OpenFiles(const std::vector<std::string>& images, const std::string& strProject,
    bool bVisible, const std::function<bool()>& pfnMayClose)
{
    SOpenRequest request;
    request.images = images;
    if (images.empty())
        request.strProject = strProject;
    return Open(request, bVisible, pfnMayClose);
}

CVelantrixDoc* CEditorDocTemplate::Open(
    const SOpenRequest& request, bool bVisible, const std::function<bool()>& pfnMayClose)
{
    const std::vector<std::string>& images = request.images;
    const std::string& strProject = request.strProject;
    const bool bHandBack = request.bHandBack;
    const bool bNewProject = !images.empty() || bHandBack || strProject.empty();
    auto takeCommandLine = [&request] {
        if (request.bFromCommandLine) {
            theApp.cmdInfo.imagePaths.clear();
            theApp.cmdInfo.strProjectPath.clear();
        }
    };

    // A document of its own for each read of the project file, so that
    // nothing of a read that was replaced stays in the project shown.
    auto makeDoc = []() -> std::unique_ptr<CVelantrixDoc> {
        try {
            return std::make_unique<CVelantrixDoc>();
        } catch (const std::bad_alloc&) {
            ShowErrorMessage(kCannotCreate);
            return nullptr;
        }
    };
    // The project file read whole into a new document; null after its load
    // report (the command line's items are then spent).
    auto readProject = [&]() -> std::unique_ptr<CVelantrixDoc> {
        std::unique_ptr<CVelantrixDoc> pRead = makeDoc();
        if (pRead == nullptr)
            return nullptr;
        CWaitCursorScope wait;
        if (!pRead->ReadProjectFile(strProject)) {
            takeCommandLine();
            return nullptr;
        }
        return pRead;
    };

    // A project file is judged before the open project is asked about: one
    // that cannot be read gives its load report and leaves the open project,
    // its edits and its undo list as they were, with nothing asked. The
    // answer may write that very file (Yes saves the open project into it,
    // or its Save As is pointed at it), and another program may change it
    // while the question waits: it is read for good once the question is
    // answered and before the open project closes, so the project shown is
    // what the file then holds. A read that fails there keeps the open
    // project (saved, after a Yes). Its pass starts once it is shown.
    std::unique_ptr<CVelantrixDoc> pDoc = bNewProject ? makeDoc() : readProject();
    if (pDoc == nullptr)
        return nullptr;
    if (pfnMayClose ? !pfnMayClose() : !SaveAllModified())
        return nullptr;
    if (!bNewProject) {
        pDoc.reset();
        pDoc = readProject();
        if (pDoc == nullptr)
            return nullptr;
    }
    CloseAllDocuments();
    takeCommandLine();
    CWaitCursorScope wait;

    if (!bNewProject) {
        pDoc->SetPathName(strProject);
        theApp.recentFiles.Add(strProject);
    } else {
        pDoc->SetTitle("Untitled");
        if (!pDoc->OnNewDocument()) {
            ShowErrorMessage(kCannotCreate);
            return nullptr;
        }
        if (!bHandBack && strProject.empty())
            ApplyDefaults(*pDoc);
        ++m_nUntitledCount;
    }

    if (m_pMainFrame != nullptr)
        m_pMainFrame->setUpdatesEnabled(false);
    auto* pFrame = static_cast<CFilesFrame*>(CreateDocFrame(IDR_EDITOR_FRAME_FILES, pDoc.get()));
    if (pFrame == nullptr) {
        if (m_pMainFrame != nullptr)
            m_pMainFrame->setUpdatesEnabled(true);
        ShowErrorMessage(kCannotCreate);
        pDoc->OnCloseDocument();
        return nullptr;
    }
    m_pFilesFrame = pFrame;
    m_pPresetsFrame = static_cast<CPresetsFrame*>(CreateDocFrame(IDR_PRESETS_FRAME, pDoc.get()));
    if (m_pPresetsFrame == nullptr) {
        if (m_pMainFrame != nullptr)
            m_pMainFrame->setUpdatesEnabled(true);
        ShowErrorMessage(kCannotCreate);
        m_pDoc = std::move(pDoc);
        CloseAllDocuments();
        return nullptr;
    }
    pDoc->m_pStrip = pFrame->GetProjectStrip();
    pDoc->BindPreviewWindows();
    if (bNewProject) {
        const bool bNoise = theApp.settings.bDefaultNoiseReduction;
        pDoc->EditParams<CTaskParamsLoad>(&pDoc->m_taskLoad, [bNoise](CTaskParamsLoad& p) {
            if (p.m_bNoiseReduction != bNoise)
                p.m_bNoiseReduction = bNoise;
        });
    }
    if (pDoc->m_pStrip != nullptr) {
        std::lock_guard<std::recursive_mutex> lock(pDoc->m_taskLoad.m_mutex);
        if (const auto* p = static_cast<const CTaskParamsLoad*>(pDoc->m_taskLoad.m_pParams.get()))
            pDoc->m_pStrip->SetProjectItems(p->m_items);
    }
    if (!bNewProject) {
        pDoc->StartProcessing(nullptr, 0);
        pDoc->SetModifiedFlag(false);
    }
    m_pDoc = std::move(pDoc);
    if (m_pMainFrame != nullptr) {
        m_pMainFrame->AddFrame(pFrame, bVisible);
        m_pMainFrame->AddFrame(m_pPresetsFrame, false);
        m_pMainFrame->setUpdatesEnabled(true);
    }

    // Images of the command line that cannot be opened are named once the
    // project is set up; the others open.
    std::string strUnopened;
    if (!images.empty() || bHandBack) {
        std::vector<std::filesystem::path> paths(images.begin(), images.end());
        if (request.bFromCommandLine) {
            std::vector<std::filesystem::path> openable;
            strUnopened = CVelantrixDoc::DescribeUnopenableImages(paths, &openable);
            paths = std::move(openable);
        }
        // With none left the box below says why ("File not found" would
        // name nothing).
        if (!paths.empty() || strUnopened.empty())
            m_pDoc->AddImageFiles(paths);
        if (bHandBack) {
            if (!strProject.empty())
                m_pDoc->LoadSettingsFile(strProject, true);
            else
                ApplyDefaults(*m_pDoc);
            ApplyCommandLineOptions(*m_pDoc, theApp.cmdInfo);
            theApp.cmdInfo.bHandBack = false;
        }
    }
    m_pDoc->MarkSetUpDone();
    CVelantrixDoc* pOpened = m_pDoc.get();
    if (!strUnopened.empty())
        ShowErrorMessage(strUnopened);
    return pOpened;
}
