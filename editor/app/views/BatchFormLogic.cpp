/*
 * Holds the batch form's rules apart from its widgets: typed numbers are reduced to stored values,
 * and a run is checked before it starts. These are plain static functions that read a CBatchJob
 * and never change it, so the form calls them again whenever a box or field changes. CheckStart
 * reports a failure through its two out-parameters, and the form shows that message and focuses
 * that control. CBatchLogQueue is the one piece with state: the batch thread pushes lines and the
 * window thread takes them all at once under the same mutex.
 */
#include "editor/app/views/BatchFormLogic.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

namespace {

// The digits of a typed number as a value no larger than the limit (a
// field that holds no digit reads as 0).
int64_t TypedNumber(const std::string& strTyped, int64_t nLimit)
{
    // Characters that are not digits are skipped rather than ending the number, so "1 2a0" reads
    // as 120 and an empty or digit-free field reads as 0.
    int64_t nValue = 0;
    for (char ch : strTyped) {
        if (ch < '0' || ch > '9')
            continue;
        nValue = nValue * 10 + (ch - '0');
        // The value never exceeds the limit before the next multiply, and every limit used here is
        // at most the int32 maximum, so nValue * 10 + 9 always fits in int64_t. For example,
        // "99999999999" with the int32 limit stops at the first step past 2147483647 and returns
        // the limit.
        if (nValue > nLimit)
            return nLimit;
    }
    return nValue;
}

} // namespace

const std::vector<SBatchCheckBox>& GetBatchCheckBoxes()
{
    // The table is built once, on first call, and shared. The member pointer lets the form read
    // and write each box's job field through one generic loop instead of code for each box.
    static const std::vector<SBatchCheckBox> boxes = {
        { IDC_BATCH_SAME_FOLDER, "Save in the same folder as original image", &CBatchJob::bSameFolder },
        { IDC_BATCH_REPLACE, "Replace existing file if exist", &CBatchJob::bReplaceExisting },
        { IDC_BATCH_ADD_SUFFIX, "Add suffix to name of processed image", &CBatchJob::bAddSuffix },
        { IDC_BATCH_SUBFOLDERS, "Create subfolder for each settings", &CBatchJob::bSubfolderPerSettings },
        { IDC_BATCH_RESIZE, "Resize down to ", &CBatchJob::bResize },
        { IDC_BATCH_SET_RESOLUTION, "Set DPI", &CBatchJob::bSetResolution },
        { IDC_BATCH_SRGB, "Convert color profile to sRGB", &CBatchJob::bSRGB },
        { IDC_BATCH_EXIF, "EXIF", &CBatchJob::bExif },
        { IDC_BATCH_NOISE_REDUCTION, "Noise Reduction", &CBatchJob::bNoiseReduction },
        { IDC_BATCH_ALIGN, "Align Source Images", &CBatchJob::bAlignImages },
        { IDC_BATCH_DEGHOST, "De-ghosting", &CBatchJob::bRemoveGhosts },
        { IDC_BATCH_CHROMATIC, "Remove Chr. Aberration", &CBatchJob::bChromaticAberration },
        { IDC_BATCH_PANORAMA, "Panorama Mode", &CBatchJob::bPanorama },
        { IDC_BATCH_AUTO_EXPOSURE, "Auto exposition", &CBatchJob::bAutoExposure },
        { IDC_BATCH_BRACKET_PLUS2, "Bracketing +2", &CBatchJob::bBracketPlus2 },
        { IDC_BATCH_BRACKET_MINUS2, "Bracketing -2", &CBatchJob::bBracketMinus2 },
        { IDC_BATCH_ABORT_ON_ERROR, "Abort on error", &CBatchJob::bAbortOnError },
    };
    return boxes;
}

int32_t CBatchFormLogic::StoredLongerSide(const std::string& strTyped)
{
    const int64_t nValue = TypedNumber(strTyped, std::numeric_limits<int32_t>::max());
    // The minimum is applied after the cap, so "" or "8" both become kBatchMinLongerSide, while
    // "4000" stays 4000.
    return static_cast<int32_t>(std::max<int64_t>(nValue, kBatchMinLongerSide));
}

int32_t CBatchFormLogic::StoredResolution(const std::string& strTyped)
{
    // There is no lower bound here: "" stores 0, and "12000" stores kBatchMaxResolution.
    return static_cast<int32_t>(TypedNumber(strTyped, kBatchMaxResolution));
}

bool CBatchFormLogic::CheckStart(const CBatchJob& job, const std::string& strDestination,
    const std::vector<std::string>& settingsFiles, std::string& strMessage, int32_t& nFocusId)
{
    if (!job.bSameFolder) {
        if (strDestination.empty()) {
            strMessage = vxbatch::kNoDestination;
            nFocusId = IDC_BATCH_DESTINATION;
            return false;
        }
        std::string strFolder = strDestination;
        // Trailing slashes and spaces are stripped, but one character is always kept, so
        // "/data/out/ " becomes "/data/out" and "/" stays "/".
        while (strFolder.size() > 1 && (strFolder.back() == '/' || strFolder.back() == ' '))
            strFolder.pop_back();
        std::error_code error;
        // The error_code overload does not throw, so a path that cannot be inspected counts as not
        // a folder and gets the invalid-destination message.
        if (!std::filesystem::is_directory(strFolder, error)) {
            strMessage = vxbatch::kInvalidDestination;
            nFocusId = IDC_BATCH_DESTINATION;
            return false;
        }
    }
    // The settings files are checked only after the destination passes, so a form with both
    // problems first reports and focuses the destination.
    if (settingsFiles.empty()) {
        strMessage = vxbatch::kNoSettingsFile;
        nFocusId = IDC_BATCH_SETTINGS;
        return false;
    }
    return true;
}

bool CBatchFormLogic::WarnsOfSameNames(const CBatchJob& job)
{
    // A suffix box that is ticked with an empty suffix counts as no suffix.
    const bool bSuffix = job.bAddSuffix && !job.strSuffix.empty();
    return job.bSameFolder && job.bReplaceExisting && !bSuffix;
}

bool CBatchFormLogic::IsControlEnabled(int32_t nId, const CBatchJob& job, bool bRunning)
{
    // These four ids are tested before bRunning, so they stay enabled during a run, when every
    // other control is disabled.
    switch (nId) {
    case IDC_BATCH_LOG:
    case IDC_BATCH_COUNTER:
    case IDC_BATCH_PROCESS:
    case IDC_BATCH_EXIT:
        return true;
    default:
        break;
    }
    if (bRunning)
        return false;
    switch (nId) {
    case IDC_BATCH_DESTINATION:
        return !job.bSameFolder;
    case IDC_BATCH_SUFFIX:
        return job.bAddSuffix;
    case IDC_BATCH_QUALITY:
    case IDC_BATCH_QUALITY_LABEL:
    case IDC_BATCH_QUALITY_VALUE:
        return job.nFormat == BATCH_FORMAT_JPEG;
    case IDC_BATCH_LONGER_SIDE:
        return job.bResize;
    case IDC_BATCH_RESOLUTION:
        return job.bSetResolution;
    default:
        return true;
    }
}

std::string CBatchFormLogic::ProcessButtonText(bool bIdle)
{
    const std::string strBoth = vxbatch::kProcessOrAbort;
    // "Process|Abort" splits at the bar: the part before it is the idle text, and the part after
    // it is the running text.
    const size_t nBar = strBoth.find('|');
    return bIdle ? strBoth.substr(0, nBar) : strBoth.substr(nBar + 1);
}

bool CBatchFormLogic::IsProcessButtonEnabled(const CBatchJob& job)
{
    return !job.setSizes.empty();
}

std::string CBatchFormLogic::CounterText(size_t nTotal, size_t nLeft)
{
    // With 10 in total and 3 left, this gives "7/10". If more are left than the total, it shows
    // "0/total" instead of wrapping the unsigned difference.
    const size_t nDone = nTotal >= nLeft ? nTotal - nLeft : 0;
    return std::to_string(nDone) + "/" + std::to_string(nTotal);
}

SFileFilter CBatchFormLogic::SettingsFilter()
{
    return { "Velantrix Files", { "*.vxh", "*.cube", "*.v3dl" } };
}

void CBatchLogQueue::Push(const std::string& strLine)
{
    // The batch thread calls Push while the window thread calls Take or Clear, so every access to
    // m_lines holds m_mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(strLine);
}

std::vector<std::string> CBatchLogQueue::Take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> lines;
    // Swapping empties the queue in one step under the lock. The caller gets the lines in push
    // order and handles them after the lock is released, so the batch thread is not held up.
    lines.swap(m_lines);
    return lines;
}

void CBatchLogQueue::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}
