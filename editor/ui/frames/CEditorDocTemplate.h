#pragma once
// The project template: the editor keeps at most one project open. The
// template opens a project file or a list of images as that project, gives
// it its two frames (tabs of the main window: the editing frame, then the
// presets frame) and closes it again.
//
// Opening takes the command line's project path, images and options once:
// they are emptied in the command line by the first open, and "-lr" (with
// the load and merge options it carries) applies to the first project only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CEditorFrame;
class CFilesFrame;
class CMainFrame;
class CPresetsFrame;
class CVelantrixDoc;

class CEditorDocTemplate {
public:
    // The frames become tabs of the main frame (none in tests without one).
    explicit CEditorDocTemplate(CMainFrame* pMainFrame);
    ~CEditorDocTemplate();
    CEditorDocTemplate(const CEditorDocTemplate&) = delete;
    CEditorDocTemplate& operator=(const CEditorDocTemplate&) = delete;

    // Opens the path (a ".vxh" project, in any case, an image, or nothing
    // for a new project) as the one project, in place of the open one; null
    // when the project file cannot be read (after its load report, with the
    // open project left as it was and nothing asked), when the open project
    // may not close, when the file can no longer be read once the question
    // is answered (after its load report; the open project stays, saved
    // when the answer was Yes), or when the new one could not be made. A
    // project file is shown as it is once the question is answered.
    CVelantrixDoc* OpenDocumentFile(const std::string& strPath, bool bVisible);
    // Opens files named apart from the command line (which is left as it
    // is) as the one project: the images, when there are any, as one new
    // project, as the command line's images open; else the project file,
    // whatever the case of its name. pfnMayClose, when given, stands for the
    // open project's save question: it asks whatever must close with the
    // project, closes all of it but the project, and says whether to go on.
    // Null as above.
    CVelantrixDoc* OpenFiles(const std::vector<std::string>& images, const std::string& strProject, bool bVisible,
        const std::function<bool()>& pfnMayClose = {});
    // Makes the frame of the id for the document; null when it could not be
    // built.
    CEditorFrame* CreateDocFrame(int32_t nFrameId, CVelantrixDoc* pDoc);

    // The open project and its editing frame; null when none is open.
    CVelantrixDoc* GetDocument() const { return m_pDoc.get(); }
    CFilesFrame* GetFilesFrame() const { return m_pFilesFrame; }
    CPresetsFrame* GetPresetsFrame() const { return m_pPresetsFrame; }

    // Asks the open project whether it may close; false when the user
    // kept it.
    bool SaveAllModified();
    // Closes the open project and its frames.
    void CloseAllDocuments();

    static constexpr const char* kCannotCreate = "Failed to create empty document.";

private:
    // What one open makes: a project from the images (none: a new empty
    // project, or the project file when one is named), with the command
    // line's "-lr" options when bHandBack.
    struct SOpenRequest {
        std::vector<std::string> images;
        std::string strProject;
        bool bHandBack = false;
        // Made of the command line's images and project, which the open
        // empties once it is past the save question.
        bool bFromCommandLine = false;
    };
    // Judges the request's project file, when it names one, by reading it;
    // then asks the open project whether it may close (pfnMayClose in its
    // place when given), reads the file again for good (the answer may have
    // saved into it), closes the open project and opens the request.
    CVelantrixDoc* Open(const SOpenRequest& request, bool bVisible, const std::function<bool()>& pfnMayClose);

    // The user's defaults ("DefaultPreset") into a new project: a file that
    // has gone gives the built-in settings silently; a damaged one is
    // reported once, not at every new project.
    void ApplyDefaults(CVelantrixDoc& doc);

    CMainFrame* m_pMainFrame;
    std::unique_ptr<CVelantrixDoc> m_pDoc;
    CFilesFrame* m_pFilesFrame = nullptr;
    CPresetsFrame* m_pPresetsFrame = nullptr;
    int32_t m_nUntitledCount = 0;
    // The defaults file last reported as damaged.
    std::string m_strDamagedDefaults;
};
