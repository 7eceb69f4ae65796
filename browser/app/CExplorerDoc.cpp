/*
 * Carries the project document through New, Open and Save: the view's items go in and out only
 * through the installed functions, and the folder and batch text through the shared settings
 * record. Open is split into a read that touches nothing of the document (ReadProjectFile) and an
 * apply step (ApplyRead), so a read can run apart from the document and be applied later. The name
 * and the modified flag change only on New, on a successful read and on a successful write.
 */
#include "browser/app/CExplorerDoc.h"

#include "browser/app/CExplorerApp.h"
#include "browser/app/ExplorerProjectFile.h"
#include "common/CommonFileName.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

CExplorerDoc::CExplorerDoc(CExplorerSettings& settings)
    : m_settings(settings)
{
}

void CExplorerDoc::OnNewDocument()
{
    if (pfnReplaceItems)
        pfnReplaceItems(GroupRows());
    m_strPathName.clear();
    m_bModified = false;
}

CExplorerDoc::SOpenResult CExplorerDoc::OnOpenDocument(const std::string& strPath)
{
    if (!IsExplorerProjectPath(strPath)) {
        // Only the folder is shown; the project and its name stay.
        SOpenResult result;
        result.eResult = EOpen::Navigate;
        result.strFolder = CExplorerApp::FolderOfArgument(strPath);
        return result;
    }
    return ApplyRead(strPath, ReadProjectFile(strPath, pfnCreateItem));
}

CExplorerDoc::SReadProject CExplorerDoc::ReadProjectFile(const std::string& strPath, const GroupFactory& create)
{
    SReadProject read;
    // Without a factory the rows are plain group items, so a read works even before the view has
    // installed pfnCreateItem.
    const GroupFactory make = create ? create : [] { return std::make_unique<CThumbItemGroup>(); };
    read.eRead = LoadExplorerProject(strPath, read.project, make, &read.nError);
    return read;
}

CExplorerDoc::SOpenResult CExplorerDoc::ApplyRead(const std::string& strPath, SReadProject read)
{
    SOpenResult result;
    // A failed read returns before anything is touched: the settings, the items and the name stay
    // as they were.
    if (read.eRead != EProjectRead::Ok) {
        result.strError = ProjectReadErrorText(read.eRead, strPath, read.nError);
        return result;
    }
    m_settings.strPath = read.project.strPath;
    m_settings.strBatch = read.project.strBatch;
    if (pfnReplaceItems)
        pfnReplaceItems(std::move(read.project.items));
    m_strPathName = strPath;
    m_bModified = false;
    result.eResult = EOpen::Opened;
    return result;
}

bool CExplorerDoc::OnSaveDocument(const std::string& strPath, std::string* pError)
{
    const std::string strFile = ProjectFileFor(strPath);
    // When no view installed pfnGetItems an empty project is written; the list is static so the
    // reference taken below outlives the call.
    static const GroupRows kNoItems;
    const GroupRows& items = pfnGetItems ? pfnGetItems() : kNoItems;
    if (strFile.empty() || !SaveExplorerProject(strFile, m_settings.strPath, m_settings.strBatch, items)) {
        // errno is taken at once, before the string work below can change it; EFBIG gets the
        // project's own too-large text, other codes their strerror text, and an empty file name is
        // reported as "no file name" without any write being tried.
        const int nError = errno;
        std::string strReason = "no file name";
        if (!strFile.empty())
            strReason = nError == EFBIG ? ProjectTooLargeText() : std::string(std::strerror(nError));
        if (pError != nullptr)
            *pError = "The project cannot be saved to " + strFile + ": " + strReason;
        return false;
    }
    m_strPathName = strFile;
    m_bModified = false;
    return true;
}

std::string CExplorerDoc::GetTitle() const
{
    if (m_strPathName.empty())
        return kUntitledName;
    return std::filesystem::path(m_strPathName).filename().string();
}

std::string CExplorerDoc::ProjectFileFor(const std::string& strPath)
{
    if (strPath.empty())
        return strPath;
    // The constant is passed from its second character on; an empty path is returned as it is,
    // which OnSaveDocument treats as having no file name.
    return NameWithTypeExtension(strPath, { std::string(kExplorerProjectExtension + 1) });
}
