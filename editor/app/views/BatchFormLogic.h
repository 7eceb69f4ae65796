#pragma once
// The decisions of the batch form, apart from its widgets: what typed
// numbers are stored, whether a run may start (and which field gets the
// focus when not), which controls are enabled, the process button, the
// counter, and the queue that carries log lines from the batch thread to
// the window thread.

#include "editor/app/dialogs/FilePrompts.h"
#include "editor/app/document/CBatchJob.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Control ids of the batch form.
enum BatchFormControl : int32_t {
    IDC_BATCH_PROCESS = 1,
    IDC_BATCH_EXIT = 2,
    IDC_BATCH_DESTINATION = 241,
    IDC_BATCH_SETTINGS = 243,
    IDC_BATCH_SAME_FOLDER = 244,
    IDC_BATCH_REPLACE = 245,
    IDC_BATCH_ADD_SUFFIX = 246,
    IDC_BATCH_SUFFIX = 247,
    IDC_BATCH_FORMAT_LABEL = 248,
    IDC_BATCH_FORMAT = 249,
    IDC_BATCH_QUALITY_LABEL = 250,
    IDC_BATCH_QUALITY = 251,
    IDC_BATCH_QUALITY_VALUE = 252,
    IDC_BATCH_RESIZE = 253,
    IDC_BATCH_LONGER_SIDE = 254,
    IDC_BATCH_LONGER_SIDE_LABEL = 255,
    IDC_BATCH_ABORT_ON_ERROR = 256,
    IDC_BATCH_LOG = 257,
    IDC_BATCH_COUNTER = 258,
    IDC_BATCH_PROGRESS = 259,
    IDC_BATCH_SET_RESOLUTION = 260,
    IDC_BATCH_RESOLUTION = 261,
    IDC_BATCH_SRGB = 262,
    IDC_BATCH_NOISE_REDUCTION = 264,
    IDC_BATCH_ALIGN = 266,
    IDC_BATCH_BRACKET_PLUS2 = 268,
    IDC_BATCH_BRACKET_MINUS2 = 270,
    IDC_BATCH_DEGHOST = 271,
    IDC_BATCH_PANORAMA = 273,
    IDC_BATCH_AUTO_EXPOSURE = 275,
    IDC_BATCH_CHROMATIC = 276,
    IDC_BATCH_EXIF = 278,
    IDC_BATCH_SUBFOLDERS = 283,
};

namespace vxbatch {
inline constexpr const char* kFormTitle = "Batch processing";
inline constexpr const char* kNoDestination = "No destination folder name";
inline constexpr const char* kInvalidDestination = "Invalid path of destination folder";
inline constexpr const char* kNoSettingsFile = "No settings file";
inline constexpr const char* kProcessingStarted = "Processing started";
inline constexpr const char* kProcessOrAbort = "Process|Abort";
inline constexpr const char* kDestinationTitle = "Destination Folder";
inline constexpr const char* kSettingsTitle = "Settings file";
inline constexpr const char* kSameNamesWarning
    = "Saved in the same folder without a suffix, processed images can take the names of their originals. "
      "An original is never replaced: such an image is skipped as an existing file.\n\nStart processing?";
} // namespace vxbatch

// Every check box of the form with the job field it edits.
struct SBatchCheckBox {
    int32_t nId;
    const char* pszText;
    bool CBatchJob::*pField;
};
const std::vector<SBatchCheckBox>& GetBatchCheckBoxes();

class CBatchFormLogic {
public:
    // A typed longer side: digits only count; below 16 is 16, and a number
    // too large for 32 bits is the largest that fits.
    static int32_t StoredLongerSide(const std::string& strTyped);
    // A typed resolution: above 9999 is 9999.
    static int32_t StoredResolution(const std::string& strTyped);

    // Whether a run may start with the destination as typed and the chosen
    // settings files; when not, the message and the control to focus. The
    // destination is checked only when the same-folder box is off: not
    // empty, and (less trailing separators and spaces) an existing folder.
    static bool CheckStart(const CBatchJob& job, const std::string& strDestination,
        const std::vector<std::string>& settingsFiles, std::string& strMessage, int32_t& nFocusId);

    // Whether the form warns before a run: "same folder" and "replace
    // existing" are on and no suffix is added, so that an output can have
    // the name of its own source.
    static bool WarnsOfSameNames(const CBatchJob& job);

    // Whether the control is enabled: while running only the log, the
    // counter and the two buttons are; while idle the dependent controls
    // follow their boxes (destination: same folder off; suffix: add suffix;
    // quality and its labels: JPEG; longer side: resize; resolution: set
    // resolution).
    static bool IsControlEnabled(int32_t nId, const CBatchJob& job, bool bRunning);
    // The process button's text: "Process" while idle, "Abort" while
    // running. It is disabled when the job has no image sets (a finished
    // run has consumed them all).
    static std::string ProcessButtonText(bool bIdle);
    static bool IsProcessButtonEnabled(const CBatchJob& job);
    // "done/total".
    static std::string CounterText(size_t nTotal, size_t nLeft);
    // The filter of the settings chooser: project files and 3D tables.
    static SFileFilter SettingsFilter();
};

// Log lines from the batch thread, moved into the form's list by the window
// thread's timer in their order.
class CBatchLogQueue {
public:
    void Push(const std::string& strLine);
    std::vector<std::string> Take();
    void Clear();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
