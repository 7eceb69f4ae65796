#include "editor/app/document/CBatchDoc.h"

#include "common/AppStrings.h"
#include "editor/app/document/OutputImageWriter.h"
#include "image/core/AppServices.h"
#include "image/core/ImageBufferPool.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// How often the run looks at its stop event while it waits for a pass.
constexpr uint32_t kWaitStepMs = 50;

// Message boxes raised on the batch thread (a settings file that cannot be
// read reports itself this way) become log lines.
class CLogMessageBoxes : public IMessageBoxes {
public:
    explicit CLogMessageBoxes(CBatchDoc& doc)
        : m_doc(doc)
    {
    }
    int32_t MessageBox(const std::string& strText, uint32_t nType) override
    {
        m_doc.LogErrorLines(strText);
        return (nType & 0xF) == MB_YESNO ? IDNO : IDOK;
    }

private:
    CBatchDoc& m_doc;
};

// Trailing separators and spaces go from a folder name.
std::string TrimFolder(std::string strFolder)
{
    while (strFolder.size() > 1 && (strFolder.back() == '/' || strFolder.back() == ' '))
        strFolder.pop_back();
    return strFolder;
}

} // namespace

void ComputeBatchOutputSize(
    uint32_t nWidth, uint32_t nHeight, bool bResize, int32_t nLongerSide, uint32_t& nOutWidth, uint32_t& nOutHeight)
{
    uint64_t w = nWidth;
    uint64_t h = nHeight;
    if (bResize && nLongerSide > 0 && nWidth > 0 && nHeight > 0) {
        const uint64_t nLong = static_cast<uint64_t>(nLongerSide);
        if (nLong < nWidth) {
            w = nLong;
            h = static_cast<uint64_t>(nHeight) * nLong / nWidth;
        }
        if (nLong < h) {
            h = nLong;
            w = static_cast<uint64_t>(nWidth) * nLong / nHeight;
        }
        if (w < 17 || h < 17 || w > nWidth || h > nHeight) {
            w = nWidth;
            h = nHeight;
        }
    }
    nOutWidth = static_cast<uint32_t>(w);
    nOutHeight = static_cast<uint32_t>(h);
}

std::string BatchCountsText(size_t nSaved, size_t nFailed)
{
    std::string strText = std::to_string(nSaved) + (nSaved == 1 ? " set saved" : " sets saved");
    if (nFailed != 0)
        strText += ", " + std::to_string(nFailed) + " failed";
    return strText;
}

CBatchDoc::CBatchDoc() = default;

CBatchDoc::~CBatchDoc()
{
    m_eventBatchStop.SetEvent();
    if (m_pThread != nullptr)
        m_pThread->Join();
}

bool CBatchDoc::StartBatch()
{
    if (m_pJob == nullptr)
        return false;
    if (m_pThread != nullptr) {
        if (!m_pThread->HasEnded())
            return false;
        m_pThread.reset();
    }
    SetModifiedFlag(true);
    m_eventBatchStop.ResetEvent();
    // The run works on its own copy: the window thread keeps the job.
    m_run = *m_pJob;
    m_runInputs = m_run.files;
    m_runInputs.insert(m_runInputs.end(), m_run.settingsFiles.begin(), m_run.settingsFiles.end());
    m_nSetsLeft = m_run.setSizes.size();
    m_nSetsSaved = 0;
    m_nSetsFailed = 0;
    m_failures.clear();
    try {
        m_pThread = std::make_unique<CWorkerThread>(
            [this] {
                const int32_t nResult = RunBatch();
                SetModifiedFlag(false);
                if (nResult == BATCH_RESULT_DONE)
                    Notify(BATCH_HINT_DONE);
                else if (nResult == BATCH_RESULT_ERROR)
                    Notify(BATCH_HINT_ABORTED);
                else
                    Notify(BATCH_HINT_STOPPED);
                return static_cast<uint32_t>(nResult);
            },
            ThreadPriority::BelowNormal);
    } catch (const std::exception&) {
        SetModifiedFlag(false);
        return false;
    }
    m_pThread->Resume();
    return true;
}

void CBatchDoc::StopBatch()
{
    if (m_pThread != nullptr) {
        m_eventBatchStop.SetEvent();
    }
    SetModifiedFlag(false);
}

bool CBatchDoc::IsRunning() const
{
    return m_pThread != nullptr && !m_pThread->HasEnded();
}

bool CBatchDoc::WaitForEnd(uint32_t nTimeoutMs)
{
    if (m_pThread == nullptr)
        return true;
    if (!m_pThread->Wait(nTimeoutMs))
        return false;
    m_pThread->Join();
    m_pThread.reset();
    // What the run left undone stays in the job.
    if (m_pJob != nullptr) {
        m_pJob->setSizes = m_run.setSizes;
        m_pJob->files = m_run.files;
    }
    return true;
}

bool CBatchDoc::SaveModified()
{
    if (!IsRunning())
        return true;
    return ShowMessageBox(vxbatch::kAskAbort, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void CBatchDoc::OnCloseDocument()
{
    StopBatch();
    // The run ends at its next look at the stop event; the pass and the
    // writer watch the same event.
    if (m_pThread != nullptr)
        m_pThread->Join();
    m_pThread.reset();
    CVelantrixDoc::OnCloseDocument();
}

void CBatchDoc::Notify(int32_t nHint, const std::string& strText)
{
    if (m_sink)
        m_sink(nHint, strText);
}

void CBatchDoc::AddBatchLogLine(const std::string& strText)
{
    Notify(BATCH_HINT_LOG_LINE, strText);
}

void CBatchDoc::LogMessage(const std::string& strText)
{
    AddBatchLogLine("-> " + strText);
}

void CBatchDoc::LogErrorLines(const std::string& strText)
{
    size_t nStart = 0;
    for (;;) {
        const size_t nEnd = strText.find('\n', nStart);
        if (nEnd == std::string::npos) {
            if (nStart < strText.size())
                AddBatchLogLine(strText.substr(nStart));
            return;
        }
        if (nEnd > nStart)
            AddBatchLogLine(vxbatch::kIndent + strText.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
}

void CBatchDoc::DropFrontSet(size_t nSetSize)
{
    m_taskLoad.ClearImages();
    CBatchJob& job = m_run;
    const size_t n = std::min(nSetSize, job.files.size());
    job.files.erase(job.files.begin(), job.files.begin() + static_cast<std::ptrdiff_t>(n));
    if (!job.setSizes.empty())
        job.setSizes.erase(job.setSizes.begin());
    m_nSetsLeft = job.setSizes.size();
}

int32_t CBatchDoc::RunBatch()
{
    // Boxes of this thread (a settings file that cannot be read) are logged.
    CLogMessageBoxes boxes(*this);
    CThreadMessageBoxes redirect(&boxes);
    CBatchJob& job = m_run;
    // The buffers of one set serve the next: a batch maps its working set
    // about once, not once a set.
    CKeptImageBuffersHold keepBuffers;
    m_tasks.m_bReleaseBehind = true;
    m_tasks.m_bColorManaged = false;

    while (!job.setSizes.empty()) {
        if (m_eventBatchStop.IsSet()) {
            AddBatchLogLine(vxbatch::kSeparator);
            LogMessage(vxbatch::kProcessingAborted);
            return BATCH_RESULT_STOPPED;
        }
        AddBatchLogLine(vxbatch::kSeparator);
        const bool bSeveral = job.settingsFiles.size() > 1;
        // A set never reaches past the files the job holds.
        const size_t nSetSize = std::min<size_t>(job.setSizes.front(), job.files.size());
        bool bFailed = false;
        for (const std::string& strSettings : job.settingsFiles) {
            m_strSetFailure.clear();
            const int32_t nStep = ProcessSettingsFile(strSettings, nSetSize, bSeveral);
            if (nStep == 1)
                continue;
            if (nStep == 2 || nStep == 3) {
                ++m_nSetsFailed;
                m_failures.push_back(m_strSetFailure.empty() ? std::string(vxbatch::kSavingError) : m_strSetFailure);
                bFailed = true;
            }
            if (nStep == 2) {
                if (!job.bAbortOnError)
                    break;
                AddBatchLogLine(vxbatch::kSeparator);
                LogMessage(vxbatch::kProcessingAborted);
                return BATCH_RESULT_ERROR;
            }
            if (nStep == 3) {
                // An error after which no second separator is logged.
                if (!job.bAbortOnError)
                    break;
                LogMessage(vxbatch::kProcessingAborted);
                return BATCH_RESULT_ERROR;
            }
            return nStep;
        }
        if (!bFailed)
            ++m_nSetsSaved;
        DropFrontSet(nSetSize);
    }
    AddBatchLogLine(vxbatch::kSeparator);
    LogSetCounts();
    // A run with failed sets does not end as one that saved them all.
    if (m_nSetsFailed == 0)
        LogMessage(vxbatch::kEndOfProcessing);
    else
        LogMessage(std::string(vxbatch::kEndOfProcessing) + ": " + std::to_string(m_nSetsFailed.load()) + " of "
            + std::to_string(m_nSetsSaved + m_nSetsFailed) + (m_nSetsSaved + m_nSetsFailed == 1 ? " set" : " sets")
            + " failed");
    return BATCH_RESULT_DONE;
}

void CBatchDoc::LogSetCounts()
{
    LogMessage(BatchCountsText(m_nSetsSaved, m_nSetsFailed));
    for (const std::string& strFailure : m_failures)
        AddBatchLogLine(vxbatch::kIndent + strFailure);
}

void CBatchDoc::LogSavingError(const std::string& strPath, const std::string& strReason)
{
    LogMessage(vxbatch::kSavingError);
    AddBatchLogLine(vxbatch::kIndent + strPath);
    if (!strReason.empty() && strReason != vxbatch::kSavingError) {
        LogErrorLines(strReason + "\n");
        m_strSetFailure = fs::path(strPath).filename().string() + ": " + strReason;
    } else {
        m_strSetFailure = fs::path(strPath).filename().string() + ": " + vxbatch::kSavingError;
    }
}

void CBatchDoc::LoadSet(size_t nSetSize)
{
    const CBatchJob& job = m_run;
    LogMessage(FormatPercentText(vxbatch::kLoadingImages, static_cast<int32_t>(nSetSize)));
    // Automatic exposure only where the strip would keep it: a single image
    // that stays alone. Every other item is taken as it is; the bracket
    // copies of a single image are 2 EV over and under it.
    const bool bAlone = nSetSize == 1 && !job.bBracketPlus2 && !job.bBracketMinus2;
    CThumbProjectList list;
    auto add = [&list](const std::string& strPath, int32_t nExposure) {
        auto pItem = std::make_unique<CThumbItemProject>(fs::path(strPath));
        pItem->m_nExposure = nExposure;
        pItem->GetExposureText();
        list.push_back(std::move(pItem));
    };
    for (size_t i = 0; i < nSetSize; ++i) {
        add(job.files[i], bAlone && job.bAutoExposure ? kExposureAuto : 0);
        AddBatchLogLine(vxbatch::kIndent + job.files[i]);
    }
    if (nSetSize == 1) {
        if (job.bBracketPlus2) {
            add(job.files[0], 2);
            AddBatchLogLine(vxbatch::kIndent + "(+2EV) " + job.files[0]);
        }
        if (job.bBracketMinus2) {
            add(job.files[0], -2);
            AddBatchLogLine(vxbatch::kIndent + "(-2EV) " + job.files[0]);
        }
    }
    m_taskLoad.SetImages(list);
}

int32_t CBatchDoc::ProcessSettingsFile(const std::string& strSettings, size_t nSetSize, bool bSeveralSettings)
{
    const CBatchJob& job = m_run;
    // Nothing of the previous settings file stays: undo entries, the
    // caches every task can give back and the loaded images.
    FreeMemory(nullptr);
    m_taskLoad.ClearImages();

    const fs::path settingsPath(strSettings);
    const std::string strTitle = BatchSettingsTitle(strSettings);
    if (IsBatchLutFile(strSettings)) {
        ResetTaskSettings();
        m_task3DLut.SetFileName(strSettings);
        EditParams<CTaskParams3DLut>(&m_task3DLut, [](CTaskParams3DLut& p) {
            p.m_bEnabled = true;
            p.m_nOpacity = 100;
            p.m_nLuminosity = 0;
        });
    } else if (!ApplyPresetFile(settingsPath, nullptr, 2, false)) {
        return BATCH_RESULT_ERROR;
    }
    EditParams<CTaskParamsLoad>(&m_taskLoad, [&job](CTaskParamsLoad& p) {
        p.m_bNoiseReduction = job.bNoiseReduction;
        p.m_bCaReduction = job.bChromaticAberration;
    });
    EditParams<CTaskParamsMergeHDR>(&m_taskMerge, [&job](CTaskParamsMergeHDR& p) {
        p.m_bRemoveGhosts = job.bRemoveGhosts;
        p.m_bAlignImages = job.bAlignImages;
        p.m_nPanoramaMode = job.bPanorama ? 1 : 0;
    });

    LoadSet(nSetSize);

    // The output's name: the set's common name, the settings' title when
    // several settings files share a folder, the suffix, the extension.
    std::string strName = BatchSetName(
        std::vector<std::string>(job.files.begin(), job.files.begin() + static_cast<std::ptrdiff_t>(nSetSize)));
    if (bSeveralSettings && !job.bSubfolderPerSettings)
        strName += "_" + strTitle;
    if (job.bAddSuffix)
        strName += job.strSuffix;
    strName += job.nFormat == BATCH_FORMAT_JPEG ? ".jpg" : ".tif";

    std::string strFolder
        = job.bSameFolder && nSetSize > 0 ? fs::path(job.files[0]).parent_path().string() : job.strDestination;
    strFolder = TrimFolder(strFolder);
    const fs::path chosenFolder(strFolder);
    // The subfolder is named after the title only where the title can name
    // a folder: "..", "." or an empty title would write beside or above the
    // chosen folder.
    const fs::path subfolder = chosenFolder / BatchSubfolderName(strTitle);
    const fs::path outputPath = (job.bSubfolderPerSettings ? subfolder : chosenFolder) / strName;
    if (!IsPathInsideFolder(outputPath, chosenFolder)) {
        LogMessage(vxbatch::kSavingError);
        AddBatchLogLine(vxbatch::kIndent + outputPath.string());
        return BATCH_RESULT_ERROR;
    }
    if (job.bSubfolderPerSettings) {
        std::error_code error;
        if (!fs::is_directory(fs::symlink_status(subfolder, error)) && !fs::create_directory(subfolder, error)) {
            LogSavingError(subfolder.string(), error ? FormatSystemError(error.value()) : std::string());
            return BATCH_RESULT_ERROR;
        }
    }

    // An existing output is kept without "replace existing", and always
    // when it is a file of the job itself (an image being processed, a
    // settings file), whatever path or link leads to it.
    std::error_code error;
    if (fs::exists(fs::symlink_status(outputPath, error))
        && (!job.bReplaceExisting || IsBatchInput(outputPath, m_runInputs))) {
        LogMessage(vxbatch::kFileAlreadyExists);
        AddBatchLogLine(vxbatch::kIndent + outputPath.string());
        m_strSetFailure = strName + ": " + vxbatch::kFileAlreadyExists;
        return 2;
    }
    std::string strProcessing = std::string("-> ") + vxbatch::kProcessingImage;
    if (!strTitle.empty())
        strProcessing += "   Preset: '" + strTitle + "'";
    AddBatchLogLine(strProcessing);

    m_taskLoad.m_nMaxSize = job.bResize ? job.nLongerSide : -1;
    CWorkerThread* pThread = StartSilentProcessing();
    if (pThread == nullptr) {
        AddBatchLogLine(vxbatch::kSeparator);
        LogMessage(vxbatch::kProcessingAborted);
        return BATCH_RESULT_ERROR;
    }
    while (!pThread->Wait(kWaitStepMs)) {
        if (m_eventBatchStop.IsSet()) {
            StopProcessing();
            AddBatchLogLine(vxbatch::kSeparator);
            LogMessage(vxbatch::kProcessingAborted);
            return BATCH_RESULT_STOPPED;
        }
    }
    if (pThread->GetExitCode() != static_cast<uint32_t>(TASK_RESULT_DONE)) {
        if (m_eventBatchStop.IsSet()) {
            AddBatchLogLine(vxbatch::kSeparator);
            LogMessage(vxbatch::kProcessingAborted);
            return BATCH_RESULT_STOPPED;
        }
        const std::string strError = m_tasks.GetError();
        LogErrorLines(strError);
        m_strSetFailure = strError.empty() ? strName : strName + ": " + strError.substr(0, strError.find('\n'));
        return 2;
    }

    SImageSaveParams request;
    request.strFullPath = outputPath.string();
    request.nFormat = job.nFormat + 1;
    request.nQuality = job.nQuality * 10;
    request.bResize = job.bResize;
    request.bExif = job.bExif;
    // 16-bit TIFFs of a batch are compressed: photographers keep many.
    request.bLZW = job.nFormat != BATCH_FORMAT_JPEG;

    CTask* pLast = m_tasks.GetTail();
    CAImage* pFirst = m_taskLoad.GetOutputImage();
    FreeMemory(pLast);
    request.bSRGB = job.bSRGB && pFirst != nullptr && !pFirst->m_profile.IsEmpty();
    if (job.bSetResolution && pFirst != nullptr && pFirst->m_exif.m_pInfo != nullptr) {
        SExifInfo& info = *pFirst->m_exif.m_pInfo;
        info.fXResolution = static_cast<float>(std::clamp(job.nResolution, 1, kBatchMaxResolution));
        info.fYResolution = info.fXResolution;
        info.nResolutionUnit = 2;
        pFirst->m_exif.PatchResolution();
    }

    CAImage* pImage = pLast->GetOutputImage();
    if (pImage == nullptr || pImage->IsEmpty()) {
        AddBatchLogLine(vxbatch::kSeparator);
        m_strSetFailure = strName + ": " + vxbatch::kSavingError;
        return 3;
    }
    uint32_t w = 0;
    uint32_t h = 0;
    ComputeBatchOutputSize(pImage->GetWidth(true), pImage->GetHeight(true), job.bResize, job.nLongerSide, w, h);
    LogMessage(vxbatch::kSaving);
    AddBatchLogLine(vxbatch::kIndent + " (" + std::to_string(w) + "x" + std::to_string(h) + ") " + strName);
    request.nWidth = static_cast<int32_t>(w);
    request.nHeight = static_cast<int32_t>(h);
    m_saveParams.Copy(request);

    // The writer runs here: this thread has nothing else to do meanwhile,
    // and it watches the same stop event. It writes under a temporary name
    // and renames only a complete file.
    CImageWriterRecord record;
    record.m_pStopEvent = &m_eventBatchStop;
    record.SetRange(0, 100);
    record.pParams = &m_saveParams;
    record.pImage = pImage;
    record.pFirstSource = pFirst;
    record.pTasks = &m_tasks;
    int32_t nWritten = 0;
    {
        CImageLockGuard lock(pImage->CreateLock(true));
        nWritten = static_cast<int32_t>(SaveImageThreadProc(&record));
    }
    if (nWritten == 1)
        return 1;
    if (m_eventBatchStop.IsSet() || nWritten == 0) {
        AddBatchLogLine(vxbatch::kSeparator);
        LogMessage(vxbatch::kProcessingAborted);
        return BATCH_RESULT_STOPPED;
    }
    LogSavingError(outputPath.string(), record.GetErrorText());
    return 2;
}
