// Project files, presets and defaults of the project document.
//
// Every reader here takes the bytes of a file from anywhere: the header is
// checked first (magic, version and schema no newer than ours), and the
// records are read into copies of the tasks' records, which replace the
// current ones only once every record was read. A file that ends early or
// holds a value no record can take therefore changes nothing.

#include "common/CommonFileName.h"
#include "common/ProgramFolders.h"
#include "editor/app/dialogs/FilePrompts.h"
#include "editor/app/dialogs/PopupNotification.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/settings/EditorState.h"
#include "image/core/AppServices.h"

#include <QApplication>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kFailedToOpen = "Failed to open document.";
constexpr const char* kFailedToSave = "Failed to save document.";
constexpr const char* kUnexpectedFormat = "Unexpected file format.";
constexpr const char* kFileNotFound = "File not found";
constexpr const char* kIncompatibleVersion = "Incompatible version of the file";
constexpr const char* kOpenTitle = "Open";
constexpr const char* kSaveAsTitle = "Save As";
constexpr const char* kSavePresetTitle = "Save Preset";
constexpr const char* kDefaultsFileName = "Defaults.vxh";
constexpr const char* kReplaceDefaults = "Replace the settings new projects start with by this project's settings?";
constexpr const char* kProjectExtension = "vxh";
// The longest initial file name of the preset prompt.
constexpr size_t kMaxInitialNameLength = 260;
// The preset slot "Save As Preset" starts in.
constexpr int32_t kSavePresetSlot = 3;

// Settings modes.
constexpr int32_t kModeSettings = 0;
constexpr int32_t kModeKeepImageValues = 1;
constexpr int32_t kModeFullSize = 2;
constexpr int32_t kModeTransfer = 3;
// The preview size index of full size.
constexpr int32_t kFullSizeIndex = 4;

std::vector<SFileFilter> ProjectFilters()
{
    return { { "Velantrix Projects", { "*.vxh" } }, { "All Files", { "*" } } };
}

// A popup over the main window, when there is a widget application to show
// it (headless runs show none).
void Popup(const std::string& strText, int32_t nIconId = -1)
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
        ShowPopupNotification(strText, nullptr, nIconId);
}

// The report of a failed open or save: what failed, then the file and why:
// the system's reason (strFileError holds the path and the reason), or,
// for a file that was read, that it is not what it should be.
void ReportSaveLoad(ArchiveCause cause, const std::string& strFileError, const char* pszWhat,
    const std::filesystem::path& path = std::filesystem::path())
{
    std::string strText = pszWhat;
    if (cause != ArchiveCause::None)
        strText += "\n" + path.string() + "\n" + kUnexpectedFormat;
    else if (!strFileError.empty())
        strText += "\n" + strFileError;
    ShowMessageBox(strText, MB_OK | MB_ICONWARNING);
}

enum class FileRead { Ok, Missing, Failed };

// Appends what is left of the open file to bytes, at most nLimit bytes
// more (SIZE_MAX: all of it); 0 or the error number.
int ReadFromDescriptor(int fd, std::vector<uint8_t>& bytes, size_t nLimit = SIZE_MAX)
{
    try {
        uint8_t buffer[65536];
        while (nLimit > 0) {
            const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, nLimit));
            if (n == 0)
                break;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            bytes.insert(bytes.end(), buffer, buffer + n);
            nLimit -= static_cast<size_t>(n);
        }
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    return 0;
}

// Reads a whole regular file (a folder, a pipe or a device is refused, so a
// chosen path cannot block or read forever); strError gets the reason.
FileRead ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string& strError)
{
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int nError = errno;
        strError = path.string() + "\n" + FormatSystemError(nError);
        return nError == ENOENT ? FileRead::Missing : FileRead::Failed;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int nError = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        strError = path.string() + "\n" + FormatSystemError(nError);
        return FileRead::Failed;
    }
    const int nError = ReadFromDescriptor(fd, bytes);
    ::close(fd);
    if (nError != 0) {
        bytes.clear();
        strError = path.string() + "\n" + FormatSystemError(nError);
        return FileRead::Failed;
    }
    return FileRead::Ok;
}

// A copy of the task's current record with the next record of the archive
// read over it (a record that cannot be read leaves the copy as it was and
// fails the archive).
std::unique_ptr<CTaskParams> ReadRecord(CTask* pTask, Archive& ar)
{
    std::unique_ptr<CTaskParams> pRecord = pTask->CreateParams();
    pTask->SnapshotParams(pRecord.get());
    pRecord->Serialize(ar);
    return pRecord;
}

void WriteRecord(CTask* pTask, Archive& ar)
{
    std::lock_guard<std::recursive_mutex> lock(pTask->m_mutex);
    if (pTask->m_pParams != nullptr)
        pTask->m_pParams->Serialize(ar);
}

// Replaces the task's current record by the copy, all fields.
void TakeRecord(CTask* pTask, const CTaskParams& record)
{
    std::lock_guard<std::recursive_mutex> lock(pTask->m_mutex);
    if (pTask->m_pParams != nullptr)
        pTask->m_pParams->CopyFrom(record);
}

// Writes the whole project to the file (replaced whole or not at all:
// through a temporary file beside it); false after the save report.
bool WriteProjectFile(CVelantrixDoc& doc, const std::filesystem::path& path)
{
    doc.m_bSaveWaiting = false;
    CWaitCursor wait;
    Archive ar;
    doc.Serialize(ar);
    errno = 0;
    if (!ar.SaveToFile(path)) {
        const int nError = errno;
        ReportSaveLoad(
            ArchiveCause::None, nError != 0 ? path.string() + "\n" + FormatSystemError(nError) : "", kFailedToSave);
        return false;
    }
    return true;
}

} // namespace

bool CVelantrixDoc::GetDefaultsPath(std::filesystem::path& path)
{
    std::filesystem::path folder;
    if (!GetUserDataFolder(folder))
        return false;
    path = folder / kDefaultsFileName;
    return true;
}

// ---------------------------------------------------------------------------
// The project

ArchiveCause CVelantrixDoc::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        // The project lists its images as the strip shows them.
        if (m_pStrip != nullptr)
            if (const CThumbProjectList* pItems = m_pStrip->GetItemList())
                m_taskLoad.SetImages(*pItems);
        WriteProjectHeader(ar);
        for (CTask* pTask : m_tasks.GetTasks())
            WriteRecord(pTask, ar);
        return ArchiveCause::None;
    }

    bool bTooOld = false;
    const ArchiveCause cause = ReadProject(ar, &bTooOld);
    if (cause != ArchiveCause::None)
        return cause;
    ShowReadProject(bTooOld);
    StartProcessing(nullptr, 0);
    return ArchiveCause::None;
}

ArchiveCause CVelantrixDoc::ReadProject(Archive& ar, bool* pTooOld)
{
    const ArchiveCause cause = ReadProjectHeader(ar);
    if (cause != ArchiveCause::None)
        return cause;
    // A project read from a file is made without a chain: it is built here,
    // before its records are read. A failed build leaves the tasks linked so
    // far, and their records are read.
    if (m_tasks.GetTasks().empty())
        BuildTaskList();
    const bool bTooOld = ar.GetObjectSchema() < kOldestProjectSchema;

    std::vector<std::pair<CTask*, std::unique_ptr<CTaskParams>>> records;
    try {
        for (CTask* pTask : m_tasks.GetTasks()) {
            std::unique_ptr<CTaskParams> pRecord = ReadRecord(pTask, ar);
            if (!ar.IsOk())
                return ArchiveCause::EndOfFile;
            records.emplace_back(pTask, std::move(pRecord));
            // The records of older files describe other settings: only the
            // image list is taken from them.
            if (bTooOld)
                break;
        }
    } catch (const std::bad_alloc&) {
        return ArchiveCause::EndOfFile;
    }
    for (const auto& [pTask, pRecord] : records)
        TakeRecord(pTask, *pRecord);
    *pTooOld = bTooOld;
    return ArchiveCause::None;
}

void CVelantrixDoc::ShowReadProject(bool bTooOld)
{
    if (bTooOld)
        Popup(kIncompatibleVersion);
    if (m_pStrip != nullptr) {
        std::lock_guard<std::recursive_mutex> lock(m_taskLoad.m_mutex);
        if (m_taskLoad.m_pParams != nullptr)
            m_pStrip->SetProjectItems(static_cast<const CTaskParamsLoad&>(*m_taskLoad.m_pParams).m_items);
    }
}

bool CVelantrixDoc::OnOpenDocument(const std::filesystem::path& path)
{
    if (!ReadProjectFile(path))
        return false;
    StartProcessing(nullptr, 0);
    SetModifiedFlag(false);
    return true;
}

bool CVelantrixDoc::ReadProjectFile(const std::filesystem::path& path)
{
    std::vector<uint8_t> bytes;
    std::string strError;
    if (ReadWholeFile(path, bytes, strError) != FileRead::Ok) {
        ReportSaveLoad(ArchiveCause::None, strError, kFailedToOpen);
        return false;
    }
    DeleteContents();
    CWaitCursor wait;
    // An empty file holds no project: refused like any other file that is
    // not one, rather than opened as a document without tasks.
    Archive ar(std::move(bytes));
    // Images missing where the project saw them are looked for beside it.
    ar.SetFilePath(path);
    bool bTooOld = false;
    const ArchiveCause cause = ar.IsAtEnd() ? ArchiveCause::EndOfFile : ReadProject(ar, &bTooOld);
    if (cause != ArchiveCause::None) {
        DeleteContents();
        ReportSaveLoad(cause, std::string(), kFailedToOpen, path);
        return false;
    }
    ShowReadProject(bTooOld);
    SetModifiedFlag(false);
    return true;
}

bool CVelantrixDoc::IsProjectFile(int fd, const std::filesystem::path& path)
{
    constexpr size_t kHeaderSize = 12;
    std::vector<uint8_t> bytes;
    if (ReadFromDescriptor(fd, bytes, kHeaderSize) != 0 || bytes.size() < kHeaderSize)
        return false;
    Archive header(bytes);
    if (ReadProjectHeader(header) != ArchiveCause::None || ReadFromDescriptor(fd, bytes) != 0)
        return false;
    try {
        CVelantrixDoc scratch;
        Archive ar(std::move(bytes));
        ar.SetFilePath(path);
        bool bTooOld = false;
        return scratch.ReadProject(ar, &bTooOld) == ArchiveCause::None;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CVelantrixDoc::HasProjectExtension(const std::string& strPath)
{
    constexpr std::string_view kExtension = ".vxh";
    return strPath.size() > kExtension.size()
        && CompareNoCase(strPath.substr(strPath.size() - kExtension.size()), std::string(kExtension)) == 0;
}

bool CVelantrixDoc::OnSaveDocument(const std::filesystem::path& path)
{
    if (!WriteProjectFile(*this, path))
        return false;
    SetModifiedFlag(false);
    return true;
}

bool CVelantrixDoc::DoFileSave()
{
    std::filesystem::path path = GetPathName();
    if (path.empty()) {
        SFilePrompt prompt;
        prompt.bSave = true;
        prompt.bOverwritePrompt = true;
        prompt.strTitle = kSaveAsTitle;
        prompt.filters = ProjectFilters();
        prompt.strDefaultExt = kProjectExtension;
        prompt.strInitialName = GetTitle().substr(0, kMaxInitialNameLength);
        std::vector<std::filesystem::path> paths;
        if (!PromptForFiles(prompt, paths) || paths.empty())
            return false;
        path = paths.front();
    }
    if (!OnSaveDocument(path))
        return false;
    SetPathName(path.string());
    EditorRecentFiles().Add(path.string());
    return true;
}

// ---------------------------------------------------------------------------
// Settings
//
// What each mode keeps of the open project while the file's settings are
// taken over (the image list is never taken from a settings file):
//   0  the preview size;
//   1  the preview size, and the values that belong to the project's images:
//      the merge task's remove-ghosts, align and panorama mode, the rotate
//      task's angle and crop corners, the watermark's file, opacity,
//      position, margins and scale;
//   2  nothing: the preview size becomes full size (batch runs);
//   3  nothing; the file's load switches are taken instead of a load
//      record (two bytes: aberration removal, then noise reduction).

CTask* CVelantrixDoc::SerializeSettings(Archive& ar, bool bStart, int32_t nMode, bool bUndo, ArchiveCause* pCause)
{
    if (pCause != nullptr)
        *pCause = ArchiveCause::None;
    const std::vector<CTask*> tasks = m_tasks.GetTasks();

    if (ar.IsStoring()) {
        WriteProjectHeader(ar);
        if (nMode == kModeTransfer) {
            std::lock_guard<std::recursive_mutex> lock(m_taskLoad.m_mutex);
            const auto* p = static_cast<const CTaskParamsLoad*>(m_taskLoad.m_pParams.get());
            ar.WriteBool8(p != nullptr && p->m_bCaReduction);
            ar.WriteBool8(p != nullptr && p->m_bNoiseReduction);
        } else {
            // A settings file carries no images: a default load record.
            CTaskParamsLoad load;
            load.m_bEnabled = true;
            load.m_bNoiseReduction = EditorSettings().bDefaultNoiseReduction;
            load.m_bCaReduction = EditorSettings().bDefaultCAReduction;
            load.Serialize(ar);
        }
        for (size_t i = 1; i < tasks.size(); ++i)
            WriteRecord(tasks[i], ar);
        return nullptr;
    }

    auto refuse = [pCause](ArchiveCause cause) -> CTask* {
        if (pCause != nullptr)
            *pCause = cause;
        return nullptr;
    };
    const ArchiveCause cause = ReadProjectHeader(ar);
    if (cause != ArchiveCause::None)
        return refuse(cause);
    // Settings of older files are not ours to take; they are passed over.
    if (ar.GetObjectSchema() < kOldestProjectSchema || tasks.empty() || tasks.front() != &m_taskLoad)
        return nullptr;

    std::unique_ptr<CTaskParams> pLoad;
    std::vector<std::unique_ptr<CTaskParams>> records;
    try {
        if (nMode == kModeTransfer) {
            bool bCa = false, bNr = false;
            ar.ReadBool8(bCa);
            ar.ReadBool8(bNr);
            pLoad = m_taskLoad.CreateParams();
            m_taskLoad.SnapshotParams(pLoad.get());
            static_cast<CTaskParamsLoad&>(*pLoad).m_bCaReduction = bCa;
            static_cast<CTaskParamsLoad&>(*pLoad).m_bNoiseReduction = bNr;
        } else {
            // The file's image list and load switches are read and dropped.
            CTaskParamsLoad dropped;
            dropped.Serialize(ar);
        }
        if (!ar.IsOk())
            return refuse(ArchiveCause::EndOfFile);
        for (size_t i = 1; i < tasks.size(); ++i) {
            records.push_back(ReadRecord(tasks[i], ar));
            if (!ar.IsOk())
                return refuse(ArchiveCause::EndOfFile);
        }
    } catch (const std::bad_alloc&) {
        return refuse(ArchiveCause::EndOfFile);
    }

    // The values kept from the open project go into the copies.
    for (size_t i = 1; i < tasks.size(); ++i) {
        CTask* pTask = tasks[i];
        CTaskParams& record = *records[i - 1];
        std::lock_guard<std::recursive_mutex> lock(pTask->m_mutex);
        const CTaskParams* pCurrent = pTask->m_pParams.get();
        if (pCurrent == nullptr)
            continue;
        if (pTask == &m_taskResize) {
            auto& r = static_cast<CTaskParamsResize&>(record);
            if (nMode == kModeFullSize)
                r.m_nSizeIndex = kFullSizeIndex;
            else if (nMode != kModeTransfer)
                r.m_nSizeIndex = static_cast<const CTaskParamsResize*>(pCurrent)->m_nSizeIndex;
        }
        if (nMode != kModeKeepImageValues)
            continue;
        if (pTask == &m_taskMerge) {
            auto& r = static_cast<CTaskParamsMergeHDR&>(record);
            const auto& c = static_cast<const CTaskParamsMergeHDR&>(*pCurrent);
            r.m_bRemoveGhosts = c.m_bRemoveGhosts;
            r.m_bAlignImages = c.m_bAlignImages;
            r.m_nPanoramaMode = c.m_nPanoramaMode;
        } else if (pTask == &m_taskRotate) {
            // The corners are kept as they are, also when no image has been
            // turned yet to measure them on.
            auto& r = static_cast<CTaskParamsRotate&>(record);
            const auto& c = static_cast<const CTaskParamsRotate&>(*pCurrent);
            r.m_nAngle = c.m_nAngle;
            r.m_ptCrop[0] = c.m_ptCrop[0];
            r.m_ptCrop[3] = c.m_ptCrop[3];
        } else if (pTask == &m_taskWatermark) {
            auto& r = static_cast<CTaskParamsWatermark&>(record);
            const auto& c = static_cast<const CTaskParamsWatermark&>(*pCurrent);
            r.SetFileName(c.m_strPath);
            r.m_nOpacity = c.m_nOpacity;
            r.m_nPosition = c.m_nPosition;
            r.m_nMarginX = c.m_nMarginX;
            r.m_nMarginY = c.m_nMarginY;
            r.m_nScale = c.m_nScale;
        }
    }

    const bool bRecord = bStart && bUndo;
    const int32_t nLast = static_cast<int32_t>(tasks.size()) - 2;
    if (bRecord)
        for (int32_t i = 0; i <= nLast; ++i)
            RecordUndo(tasks[static_cast<size_t>(i) + 1], 0, true, UNDO_MODE_CHANGE, i, nLast);
    if (pLoad != nullptr)
        TakeRecord(&m_taskLoad, *pLoad);
    CTask* pFirst = nullptr;
    for (size_t i = 1; i < tasks.size(); ++i) {
        TakeRecord(tasks[i], *records[i - 1]);
        if (pFirst == nullptr && !tasks[i]->IsUpToDate())
            pFirst = tasks[i];
    }
    if (bRecord)
        for (int32_t i = 0; i <= nLast; ++i)
            RecordUndo(tasks[static_cast<size_t>(i) + 1], 0, false, UNDO_MODE_CHANGE, i, nLast);
    if (bStart && pFirst != nullptr)
        StartProcessing(pFirst, 0);
    return pFirst;
}

namespace {

// Applies the settings of a project or preset file's bytes (mode 0, start
// and undo flags set); a file that cannot be read whole stops processing and
// gives its cause.
ArchiveCause ApplySettingsBytes(CVelantrixDoc& doc, std::vector<uint8_t> bytes)
{
    CWaitCursor wait;
    if (bytes.empty())
        return ArchiveCause::None;
    Archive ar(std::move(bytes));
    ArchiveCause cause = ArchiveCause::None;
    doc.SerializeSettings(ar, true, kModeSettings, true, &cause);
    if (cause != ArchiveCause::None)
        doc.DeleteContents();
    return cause;
}

} // namespace

bool CVelantrixDoc::LoadSettingsFile(const std::filesystem::path& path, bool bReport)
{
    std::vector<uint8_t> bytes;
    std::string strError;
    const FileRead read = ReadWholeFile(path, bytes, strError);
    if (read != FileRead::Ok) {
        if (bReport)
            ReportSaveLoad(ArchiveCause::None, strError, kFailedToOpen);
        else if (read == FileRead::Missing)
            Popup(std::string(kFileNotFound) + "\n" + path.string());
        else
            Popup(strError);
        return false;
    }
    const ArchiveCause cause = ApplySettingsBytes(*this, std::move(bytes));
    if (cause != ArchiveCause::None) {
        if (bReport)
            ReportSaveLoad(cause, std::string(), kFailedToOpen, path);
        else
            Popup(std::string(kUnexpectedFormat) + "\n" + path.string());
        return false;
    }
    return true;
}

CVelantrixDoc::DefaultsLoad CVelantrixDoc::LoadDefaultsFile(const std::filesystem::path& path, bool bReportDamage)
{
    std::vector<uint8_t> bytes;
    std::string strError;
    const FileRead read = ReadWholeFile(path, bytes, strError);
    if (read == FileRead::Missing)
        return DefaultsLoad::Missing;
    ArchiveCause cause = ArchiveCause::None;
    if (read == FileRead::Ok)
        cause = ApplySettingsBytes(*this, std::move(bytes));
    if (read == FileRead::Ok && cause == ArchiveCause::None)
        return DefaultsLoad::Applied;
    if (bReportDamage)
        ReportSaveLoad(cause, strError, kFailedToOpen, path);
    return DefaultsLoad::Damaged;
}

bool CVelantrixDoc::ApplyPresetFile(const std::filesystem::path& path, CTask** ppFirst, int32_t nMode, bool bStart)
{
    if (ppFirst != nullptr)
        *ppFirst = nullptr;
    std::vector<uint8_t> bytes;
    std::string strError;
    if (ReadWholeFile(path, bytes, strError) != FileRead::Ok) {
        ReportSaveLoad(ArchiveCause::None, strError, kFailedToOpen);
        return false;
    }
    SetModifiedFlag();
    CWaitCursor wait;
    if (bytes.empty())
        return true;
    Archive ar(std::move(bytes));
    ArchiveCause cause = ArchiveCause::None;
    CTask* pFirst = SerializeSettings(ar, bStart, nMode, true, &cause);
    if (cause != ArchiveCause::None) {
        DeleteContents();
        ReportSaveLoad(cause, std::string(), kFailedToOpen, path);
        return false;
    }
    if (ppFirst != nullptr)
        *ppFirst = pFirst;
    return true;
}

bool CVelantrixDoc::LoadPresetQuiet(const std::filesystem::path& path, CTask** ppFirst)
{
    if (ppFirst != nullptr)
        *ppFirst = nullptr;
    std::vector<uint8_t> bytes;
    std::string strError;
    // A file without settings of ours (empty, or of a schema too old to be
    // read) gives nothing to show: the caller must not take the settings
    // the document already holds for the file's.
    if (ReadWholeFile(path, bytes, strError) != FileRead::Ok || bytes.empty())
        return false;
    Archive ar(std::move(bytes));
    ArchiveCause cause = ArchiveCause::None;
    CTask* pFirst = SerializeSettings(ar, false, kModeSettings, false, &cause);
    if (cause != ArchiveCause::None) {
        DeleteContents();
        return false;
    }
    if (ar.GetObjectSchema() < kOldestProjectSchema)
        return false;
    if (ppFirst != nullptr)
        *ppFirst = pFirst;
    return true;
}

void CVelantrixDoc::ResetTaskSettings()
{
    EditParams<CTaskParamsMergeHDR>(&m_taskMerge, [](CTaskParamsMergeHDR& p) {
        p.m_bAlignImages = EditorSettings().bDefaultAlignImages;
        p.m_nHdrMode = 2;
        p.m_nPanoramaMode = 0;
    });
    m_taskMerge.m_pImages = m_taskLoad.GetLoadedItems();

    for (CTask* pTask : { static_cast<CTask*>(&m_taskRotate), static_cast<CTask*>(&m_taskCompensation),
             static_cast<CTask*>(&m_taskMapping), static_cast<CTask*>(&m_taskDenoising),
             static_cast<CTask*>(&m_taskSoftness), static_cast<CTask*>(&m_taskContrast),
             static_cast<CTask*>(&m_taskWhiteBalance), static_cast<CTask*>(&m_taskMixer),
             static_cast<CTask*>(&m_taskGradient), static_cast<CTask*>(&m_task3DLut), static_cast<CTask*>(&m_taskHsl),
             static_cast<CTask*>(&m_taskSharpen), static_cast<CTask*>(&m_taskVignetting),
             static_cast<CTask*>(&m_taskWatermark) }) {
        std::lock_guard<std::recursive_mutex> lock(pTask->m_mutex);
        if (pTask->m_pParams != nullptr)
            pTask->m_pParams->m_bEnabled = false;
    }
    m_taskMapping.SetEnabled(0, false);
    m_taskMapping.SetEnabled(1, false);
}

void CVelantrixDoc::OnLoadSettings()
{
    SFilePrompt prompt;
    prompt.strTitle = kOpenTitle;
    prompt.filters = ProjectFilters();
    prompt.bMustExist = true;
    std::vector<std::filesystem::path> paths;
    if (!PromptForFiles(prompt, paths) || paths.empty())
        return;
    if (LoadSettingsFile(paths.front(), true))
        SetModifiedFlag();
}

void CVelantrixDoc::OnSavePreset()
{
    SFilePrompt prompt;
    prompt.bSave = true;
    prompt.bOverwritePrompt = true;
    prompt.strTitle = kSavePresetTitle;
    prompt.filters = ProjectFilters();
    prompt.strDefaultExt = kProjectExtension;
    std::string strMask;
    GetPresetFolder(kSavePresetSlot, prompt.initialFolder, strMask);
    prompt.strInitialName = GetTitle().substr(0, kMaxInitialNameLength);
    std::vector<std::filesystem::path> paths;
    if (!PromptForFiles(prompt, paths) || paths.empty())
        return;
    // The path name and the modified flag stay: the project is not this file.
    WriteProjectFile(*this, paths.front());
}

void CVelantrixDoc::OnSaveAsDefaults()
{
    std::filesystem::path path;
    if (!GetDefaultsPath(path)) {
        ReportSaveLoad(ArchiveCause::None, std::string(), kFailedToSave);
        return;
    }
    // A new user has no data folder yet. A folder that cannot be made shows
    // in the save report that follows.
    std::error_code ec;
    if (std::filesystem::exists(path, ec)
        && ShowMessageBox(std::string(kReplaceDefaults) + "\n" + path.string(), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (!WriteProjectFile(*this, path))
        return;
    EditorSettings().strDefaultPreset = path.string();
    Popup(path.string(), IDI_INFORMATION);
}

// ---------------------------------------------------------------------------
// Stored settings

namespace {

// The run of tasks with the key that starts at the first such task other
// than the load task.
std::vector<CTask*> CollectRun(const std::vector<CTask*>& tasks, const CTask* pLoad, int32_t nViewKey)
{
    std::vector<CTask*> run;
    for (CTask* pTask : tasks) {
        if (run.empty()) {
            if (pTask != pLoad && pTask->m_nViewKey == nViewKey)
                run.push_back(pTask);
        } else if (pTask->m_nViewKey == nViewKey) {
            run.push_back(pTask);
        } else {
            break;
        }
    }
    return run;
}

} // namespace

bool CVelantrixDoc::StoreTaskSettings(int32_t nViewKey, CMemFile& file)
{
    Archive ar;
    ar.SetObjectSchema(kTaskParamsSchema);
    for (CTask* pTask : CollectRun(m_tasks.GetTasks(), &m_taskLoad, nViewKey))
        WriteRecord(pTask, ar);
    if (!ar.IsOk())
        return false;
    file.m_bytes = ar.GetBytes();
    return true;
}

bool CVelantrixDoc::RestoreTaskSettings(int32_t nViewKey, const CMemFile& file)
{
    const std::vector<CTask*> run = CollectRun(m_tasks.GetTasks(), &m_taskLoad, nViewKey);
    if (run.empty())
        return true;
    Archive ar(file.m_bytes);
    ar.SetObjectSchema(kTaskParamsSchema);
    std::vector<std::unique_ptr<CTaskParams>> records;
    try {
        for (CTask* pTask : run) {
            records.push_back(ReadRecord(pTask, ar));
            if (!ar.IsOk())
                return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A record of the preview size always reads as the default size: the
    // size shown now stays, as with every settings load.
    for (size_t i = 0; i < run.size(); ++i) {
        if (run[i] != &m_taskResize)
            continue;
        std::lock_guard<std::recursive_mutex> lock(m_taskResize.m_mutex);
        if (m_taskResize.m_pParams != nullptr)
            static_cast<CTaskParamsResize&>(*records[i]).m_nSizeIndex
                = static_cast<const CTaskParamsResize&>(*m_taskResize.m_pParams).m_nSizeIndex;
    }

    const int32_t nLast = static_cast<int32_t>(run.size()) - 1;
    for (int32_t i = 0; i <= nLast; ++i)
        RecordUndo(run[static_cast<size_t>(i)], 0, true, UNDO_MODE_CHANGE, i, nLast);
    CTask* pFirst = nullptr;
    for (size_t i = 0; i < run.size(); ++i) {
        TakeRecord(run[i], *records[i]);
        if (pFirst == nullptr && !run[i]->IsUpToDate())
            pFirst = run[i];
    }
    bool bChanged = false;
    for (int32_t i = 0; i <= nLast; ++i)
        bChanged = RecordUndo(run[static_cast<size_t>(i)], 0, false, UNDO_MODE_CHANGE, i, nLast);
    if (bChanged)
        SetModifiedFlag();
    if (bChanged && pFirst != nullptr)
        StartProcessing(pFirst, 0);
    return true;
}
