#pragma once
// The editor's project document: one project. It holds one of every
// processing task, links them once into the fixed chain of its task list,
// starts, redirects and stops the list's processing thread, and keeps the
// undo list of parameter changes, the request of the last image save and
// the project image strip it shows its images in.
//
// Threads: the document lives on the window thread. The processing thread
// runs the tasks and reads their parameters only through snapshots taken
// under each task's mutex; the document writes a task's current record only
// under that mutex (EditParams), so a change may be made while a pass runs.
//
// Every parameter change goes through RecordUndo: once before the change
// (bBefore true) and once after it; the after call says whether anything
// changed, and only then is the document marked modified and processing
// restarted. Undo modes: 1 one complete change, 2 the start of a slider
// drag, 4 its end (one entry from the start value to the end value); any
// other mode records nothing.

#include "editor/app/document/CDocument.h"
#include "editor/app/document/CUndo.h"
#include "editor/app/document/ImageSaveParams.h"
#include "editor/app/document/OutputImageWriter.h"
#include "editor/app/document/ProjectFileHeader.h"
#include "tasks/colour/CTask3DLut.h"
#include "tasks/colour/CTaskGradient.h"
#include "tasks/colour/CTaskHSL.h"
#include "tasks/colour/CTaskRGBMixer.h"
#include "tasks/colour/CTaskWhiteBalance.h"
#include "tasks/finish/CTaskSharpen.h"
#include "tasks/finish/CTaskVignetting.h"
#include "tasks/finish/CTaskWatermark.h"
#include "tasks/framework/CTaskImageConvert.h"
#include "tasks/framework/CTasks.h"
#include "tasks/framework/ResultSave.h"
#include "tasks/geometry/CTaskResize.h"
#include "tasks/geometry/CTaskRotate.h"
#include "tasks/load/CTaskLoadImages.h"
#include "tasks/merge/CTaskFusion.h"
#include "tasks/merge/CTaskMergeHDR.h"
#include "tasks/tone/CTaskCompensation.h"
#include "tasks/tone/CTaskContrast.h"
#include "tasks/tone/CTaskDenoising.h"
#include "tasks/tone/CTaskSoftness.h"
#include "tasks/tone/CTaskToneMapping.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Undo modes of a parameter change.
enum UndoMode : int32_t {
    UNDO_MODE_NONE = 0,
    UNDO_MODE_CHANGE = 1,
    UNDO_MODE_DRAG_START = 2,
    UNDO_MODE_DRAG_END = 4,
};

// Ids of the status-bar panes the document fills.
constexpr int32_t ID_INDICATOR_PROGRESS_TEXT = 1600;
constexpr int32_t ID_INDICATOR_PROGRESS = 1601;
// Ids of the task preview windows of the project editing frame.
constexpr int32_t IDC_SHARPNESS_PREVIEW = 1883;
constexpr int32_t IDC_VIGNETTING_PREVIEW = 1844;
// The hint the views get when the source images change.
constexpr int64_t kHintSourcesChanged = 1;

// The project image strip of the project editing frame.
class IProjectStrip {
public:
    virtual ~IProjectStrip() = default;
    // Shows these items in place of the ones shown.
    virtual void SetProjectItems(const CThumbProjectList& items) = 0;
    // Drops the cached pictures and loads them again.
    virtual void Refresh() = 0;
    // Adds the image files (the strip records the undo entry and restarts
    // processing); nonzero when any was added.
    virtual int32_t AddImages(const std::vector<std::filesystem::path>& /*paths*/) { return 0; }
    // Removes every item; with bCommit the load task gets the empty list,
    // the undo entry is completed and processing restarts.
    virtual void RemoveAllImages(bool /*bCommit*/) { }
    virtual size_t GetItemCount() const { return 0; }
    // The items in display order, which a saved project lists; null when the
    // strip has none to give.
    virtual const CThumbProjectList* GetItemList() const { return nullptr; }
};

// A task preview window of the project editing frame.
class IPreviewWindowHost : public ITaskPreviewWindow {
public:
    // The task it previews and the image window it takes its region from
    // (null when it has none).
    virtual void SetTask(CTask* pTask, IMessageTarget* pImageWindow) = 0;
};

// The image view of the project editing frame.
class IEditorView : public IDocumentView, public IMessageTarget {
public:
    // The window with the id among the windows of the view's frame; null
    // when there is none.
    virtual IPreviewWindowHost* FindFrameWindow(int32_t nId) = 0;
    virtual IMessageTarget* GetImageWindow() = 0;
    // Enables the view's source preview.
    virtual void SetSourceAvailable(bool bAvailable) = 0;
    // The task whose overlay the view draws.
    virtual void SetOverlayTask(CTask* pTask) = 0;
};

// What the two progress panes of the status bar show.
struct SStatusPanes {
    // Pane 1600: the running task's progress text, else a single space.
    std::string strText = " ";
    // Pane 1601: visible while a task runs, with its percentage.
    bool bProgressVisible = false;
    int32_t nPercent = 0;
    std::string strPercent;
};

class CVelantrixDoc : public CDocument {
public:
    CVelantrixDoc();
    // Stops processing before the tasks go.
    ~CVelantrixDoc() override;

    // Initialises every task, gives it its output and links the chain in
    // processing order; false when a task failed (the tasks appended so far
    // stay linked). Called once per document.
    bool BuildTaskList();
    // Initialises one task and appends it to the chain; false when its
    // records cannot be made (silently) or its output cannot (after the box
    // "Not enough memory").
    bool AppendTask(CTask* pTask);
    // Starts or redirects processing from pTask (null: the first task) with
    // the change code nCode; the processing thread, null when no pass was
    // started.
    CWorkerThread* StartProcessing(CTask* pTask, int32_t nCode);
    // A pass of the whole chain that tells no window anything (batch runs):
    // the camera-raw options of the settings go to the load task (not its
    // automatic exposure), no notify window, batch run mode. The processing
    // thread, or null when none started.
    CWorkerThread* StartSilentProcessing();
    // Stops the processing thread and waits for it; nothing without one.
    void StopProcessing();
    // Waits until the processing thread ends; its exit code (a
    // TaskRunResult), TASK_RESULT_DONE when none runs.
    int32_t WaitForProcessing();

    // Records one side of a parameter change of pTask (see the top of this
    // file). The after call returns whether anything changed; the caller
    // then marks the document modified and restarts processing.
    bool RecordUndo(CTask* pTask, int32_t nCode, bool bBefore, int32_t nMode, int32_t nIndex, int32_t nLast);
    // Removes the unchanged slots of the newest entry, and the entry when
    // none is left; false then, or when there is no entry.
    bool DropUnchangedUndo();
    // Undo and redo first end the input the windows have in progress
    // (m_pfnEndInput), so that what it changed is on the list before the
    // list moves. A drag that is still open then (a window that cannot end
    // it) makes the step wait: nothing is undone or redone until it ends,
    // so that its end never brings back what the step took away. After a
    // step the document is modified exactly when the list stands elsewhere
    // than where the project was last saved or opened.
    void OnEditUndo();
    void OnEditRedo();
    bool CanUndo() const { return m_undo.CanUndo(); }
    bool CanRedo() const { return m_undo.CanRedo(); }
    // Whether a drag of a parameter is open (its start recorded, its end
    // not yet).
    bool IsDragOpen() const { return m_pDragTask != nullptr; }
    // Clearing the flag (a save, an open, a new project) makes the list's
    // position the saved one.
    void SetModifiedFlag(bool bModified = true) override;

    // Ends the input in progress in the windows that show the document (a
    // slider held, a number typed and not yet reported), reporting its
    // value; set by the editing frame while it exists.
    std::function<void()> m_pfnEndInput;

    // Posts the text to the main window as WM_TASKS_ERROR (wParam -1) with a
    // copy of the text in the message.
    void PostError(const std::string& strText);

    // Writes the current parameter record of pTask, as a TParams, under the
    // task's mutex.
    template <class TParams, class Fn> void EditParams(CTask* pTask, Fn&& fn)
    {
        std::lock_guard<std::recursive_mutex> lock(pTask->m_mutex);
        fn(static_cast<TParams&>(*pTask->m_pParams));
    }

    // Empties the document: stops processing (tasks, parameters and the undo
    // list stay).
    void DeleteContents() override;
    // A new project: the base's, then the chain; clears the save-waiting
    // flag.
    bool OnNewDocument() override;
    // Asks only when the project holds at least one image, and not for a
    // project whose only image could not be read and that nobody edited
    // since it was set up (it holds nothing worth keeping).
    bool SaveModified() override;
    // The project's set-up is complete (images, defaults, options): edits
    // count from here.
    void MarkSetUpDone();
    // Stops processing and, when the editor was started with a hand-back
    // file and an image was saved, writes the saved image's path into it.
    void OnCloseDocument() override;
    // The hand-back file of the command line (empty: none).
    std::filesystem::path GetHandBackFile() const;

    // What the progress panes show now.
    SStatusPanes GetStatusPanes() const;
    // Between image sets of a batch: clears the undo list, frees what memory
    // recovery can free on behalf of pTask and refreshes the strip.
    void FreeMemory(CTask* pTask);
    // The first view in a frame with the key 155 (its key becomes 155); null
    // when there is none.
    IEditorView* FindEditorView();
    // Binds the sharpness and vignetting previews and the watermark overlay
    // to the editor view's frame, once the frames exist.
    void BindPreviewWindows();

    // Running the chain without windows (tools, tests, headless runs).
    // Replaces the load task's images by these files (exposure 0 each).
    void SetSourceFiles(const std::vector<std::filesystem::path>& paths);
    // Starts a pass from pTask (null: the first task) with nCode and waits
    // for it: its TaskRunResult; TASK_RESULT_NO_INPUT when none started.
    int32_t Process(CTask* pTask = nullptr, int32_t nCode = 0);
    // The chain's final image as a new 16-bit RGB image (null when there is
    // none); not while a pass runs.
    std::unique_ptr<CAImageRGB16> GetResultImage() const;
    // The first decoded exposure, whose EXIF record and profile go with a
    // saved result; null before a pass loaded it.
    const CAImageRGB16* GetFirstSource() const;

    // Test seam: called by StartProcessing with the restart task and code
    // right before the pass would start (views told, settings copied); when
    // set and it returns false, no pass starts.
    std::function<bool(CTask*, int32_t)> m_pfnOnStartProcessing;

    // The project image strip (not owned); null until the frame sets it.
    IProjectStrip* m_pStrip = nullptr;
    // Set when the user agreed to a full-size preview before a save; cleared
    // by every start of processing.
    bool m_bSaveWaiting = false;
    CTasks m_tasks;

    CTaskLoadImages m_taskLoad;
    CTaskMergeHDR m_taskMerge;
    CTaskFusion m_taskFusion;
    CTaskResize m_taskResize;
    CTaskRotate m_taskRotate;
    CTaskCompensation m_taskCompensation;
    CTaskImageConvert m_taskToYuv;
    CTaskMapping m_taskMapping;
    CTaskDenoising m_taskDenoising;
    CTaskSoftness m_taskSoftness;
    CTaskImageConvert m_taskToRgb;
    CTaskContrast m_taskContrast;
    CTaskWhiteBalance m_taskWhiteBalance;
    CTaskRGBMixer m_taskMixer;
    CTaskGradient m_taskGradient;
    CTask3DLut m_task3DLut;
    CTaskHSL m_taskHsl;
    CTaskImageConvert m_taskToYuv2;
    CTaskSharpen m_taskSharpen;
    CTaskVignetting m_taskVignetting;
    CTaskImageConvert m_taskToRgb2;
    CTaskWatermark m_taskWatermark;

    // The request of the last image save.
    SImageSaveParams m_saveParams;
    CUndo m_undo;

private:
    // Loads the before (bUndo) or after snapshots of the entry into its
    // tasks and restarts processing from the first changed task.
    void ApplyUndoEntry(const CUndoFile& entry, bool bUndo);
    static void StoreParams(CTask* pTask, CMemFileCmp& file);

    // The entry a complete change records into, from its first before call
    // to its last after call; null outside a change or when the entry could
    // not be made.
    CUndoFile* m_pRecording = nullptr;
    // The drag in progress: its task and start snapshot. A drag end counts
    // only after a drag start of the same task.
    CTask* m_pDragTask = nullptr;
    CMemFileCmp m_dragStart;
    CMemFileCmp m_dragEnd;
    // Where the list stood when the project was last saved or opened, and
    // whether that state can still be reached by undo and redo (a change
    // applied without an entry leaves it behind for good).
    uint64_t m_nSavedPosition = 0;
    bool m_bSavedReachable = true;
    // Ends the windows' input; false when a drag is still open.
    bool EndInputBeforeStep();
    // The modified flag from the list's position after a step.
    void FollowSavedPosition();

public:
    // Parameter setters
    //
    // Every setter records the change for undo (RecordUndo), writes the task's
    // current record under the task mutex, and when the recording reports a
    // change marks the document modified and restarts processing from the
    // task. Setters that take an undo mode pass it on (1 one change, 2 drag
    // start, 3 during a drag, 4 drag end, 0 nothing recorded); the others make
    // an entry of their own. A setter with a restart flag restarts only when
    // it is set; a setter that returns bool returns whether something changed.

    // Colour task. SetLevels does nothing for a view key other than 155; when
    // black >= white it first raises white to black + 1 (black < 255), then
    // lowers black to white - 1.
    void SetLevels(int32_t nViewKey, int32_t nBlack, int32_t nWhite, int32_t nBrightness, int32_t nFourth,
        bool bRestart, int32_t nMode);
    void SetBrightness(int32_t nValue, int32_t nMode);
    void SetContrast(int32_t nValue, int32_t nMode);
    void SetSaturation(int32_t nValue, int32_t nMode);
    void SetWhiteBalance(int32_t nTemperature0, int32_t nTint0, int32_t nTemperature1, int32_t nTint1,
        const uint8_t (&color0)[3], const uint8_t (&color1)[3], bool bRestart, int32_t nMode);
    // Both picked colours are cleared; kLeaveValue keeps a temperature or tint.
    static constexpr int32_t kLeaveValue = -9999;
    void SetTemperature(int32_t nTemperature0, int32_t nTemperature1);
    void SetTint(int32_t nTint0, int32_t nTint1);
    // The mean colour of the non-black pixels of the 5 x 5 block around
    // (x, y) of the colour task's input becomes the picked colour of nSlot
    // (0 main, 1 highlights); (-1, -1) picks grey 128. Nothing happens
    // outside the image or on black. Mode 0 follows the mouse: no entry, the
    // document is not marked modified, processing restarts.
    void PickWhitePoint(int32_t x, int32_t y, int32_t nMode, int32_t nSlot);
    // Adds (v, v) to curve nCurve (0 luminance, 1 red, 2 green, 3 blue), v the
    // input pixel's luminance or channel at (x, y).
    void PickRgbCurvePoint(int32_t x, int32_t y, int32_t nCurve);
    void SetRgbCurve(const CRGBArray& points, int32_t nCurve, bool bRestart, int32_t nMode);
    void SetChannelGamma(int32_t nValue, int32_t nCurve, int32_t nMode);

    // Merge, load and rotate tasks, and the switch of any task.
    void SetHdrMode(int32_t nHdrMode);
    void SetAlignImages(bool bAlign);
    void OnAlignImages();
    void SetRemoveGhosts(bool bRemove);
    void OnPanoramaMode();
    // The load task's switches: a running pass is stopped and the decoded
    // images are dropped so that the camera files are decoded again.
    void OnNoiseReduction();
    void OnCaReduction();
    void SetRotation(int32_t nAngle);
    // The crop from corners[0] to corners[3], measured on the turned image.
    void SetCrop(bool bRelative, const CScreenPoint (&corners)[4]);
    void ToggleTaskEnabled(CTask* pTask, int32_t nPart);
    // State of a toggle command's menu item.
    struct SToggleState {
        bool bEnabled = true;
        bool bChecked = false;
    };
    SToggleState OnUpdateAlignImages();
    SToggleState OnUpdatePanoramaMode();
    SToggleState OnUpdateNoiseReduction();
    SToggleState OnUpdateCaReduction();

    // Tone mapping, smoothing, compensation and dynamic contrast. -1 leaves
    // an area or contrast value unchanged where noted.
    void SetMicrocontrastEdgeDetection(int32_t nValue);
    void SetDetailsColorDetection(bool bValue);
    void SetDetailsGreaterNoiseRange(bool bValue);
    void SetDetailsEdgeDetection(int32_t nValue);
    void SetDetailsHighContrast(int32_t nValue);
    void SetDetailsPreset(int32_t nHighContrast, int32_t nEdgeDetection, bool bColorDetection);
    void SetDetailsContrasts(int32_t nSmall, int32_t nLarge, int32_t nMode = 1, int32_t nIndex = 0);
    void SetSmoothingDustAndScratches(bool bValue);
    void SetSmoothingAreas(int32_t nDark, int32_t nBright, int32_t nMode);
    bool SetSmoothingPreset(bool bRestart, bool bDust, int32_t nNoiseColor, int32_t nNoise, int32_t nSmallContrasts,
        int32_t nIndex = 0, int32_t nLast = 0);
    void SetCompensationAreas(int32_t nDark, int32_t nBright, int32_t nMode);
    bool SetDynamicContrast(bool bRestart, int32_t nOverburn, int32_t nStrength, int32_t nCode, int32_t nMode,
        int32_t nIndex = 0, int32_t nLast = 0);

    // Vignetting, HSL, sharpen, 3D LUT, watermark and gradient.
    void SetVignetteAmount(int32_t nValue, int32_t nMode);
    void SetVignetteRadius(int32_t nValue, int32_t nMode);
    void SetVignetteSharpness(int32_t nValue, int32_t nMode);
    void SetVignetteColorCorrection(int32_t nValue, int32_t nMode);
    // Adds a neutral point at the input pixel's position: nCurve 0 the
    // saturation-by-lightness curve (at its luminance), 1 the saturation
    // curve and 2 the hue curve (at its hue).
    void PickHslPoint(int32_t x, int32_t y, int32_t nCurve);
    // nCurve 0 hue, 1 saturation, 2 saturation by lightness.
    void SetHslCurve(const CControlPointsArray& points, int32_t nCurve, bool bRestart, int32_t nMode,
        int32_t nIndex = 0, int32_t nLast = 0);
    // Every point of the three curves to 0.5; marks modified, never restarts.
    bool ResetHslCurves(int32_t nIndex = 0, int32_t nLast = 0);
    void SetSharpnessPreset(int32_t nSharpness, int32_t nRadius, int32_t nThreshold);
    bool SetSharpness(bool bRestart, int32_t nValue, int32_t nMode, int32_t nIndex = 0, int32_t nLast = 0);
    void SetSharpnessRadius(int32_t nValue, int32_t nMode);
    void SetSharpnessThreshold(int32_t nValue, int32_t nMode);
    void Browse3DLutFile();
    bool Remove3DLut();
    bool Apply3DLutFile(const std::string& strPath);
    bool Set3DLutOpacity(int32_t nValue, bool bRestart, int32_t nMode, int32_t nIndex = 0, int32_t nLast = 0);
    bool Set3DLutPreserveLuminosity(int32_t nValue, int32_t nMode);
    void BrowseWatermarkImage();
    bool RemoveWatermarkImage();
    bool SetWatermarkPosition(int32_t nPosition);
    bool SetWatermarkOpacity(int32_t nValue, int32_t nMode);
    bool SetWatermarkScale(int32_t nValue, int32_t nMode);
    bool SetWatermarkMarginX(int32_t nValue, int32_t nMode);
    bool SetWatermarkMarginY(int32_t nValue, int32_t nMode);
    bool SetGradientOpacity(int32_t nValue, bool bRestart, int32_t nMode, int32_t nIndex = 0, int32_t nLast = 0);
    void SetGradientSaturation(int32_t nValue, int32_t nMode);
    void SetGradientPoints(const CControlPointsArray& points, bool bOpacity, bool bRestart, int32_t nMode,
        int32_t nIndex = 0, int32_t nLast = 0);

    // Resets every adjustment task that is not neutral: the compensation in
    // an entry of its own (restarted at once), the others in one shared entry.
    // True when the shared entry holds a change; the caller then restarts
    // from the task of its first slot.
    bool SetNeutralSettings();

    // Project files, presets and defaults

    // The whole project. Storing writes the header (magic "VXEE", version
    // and schema 59) and every task's record in chain order. Loading reads
    // and checks the header, builds the chain when it is not built, reads
    // every record into a copy and takes the copies over only when all of
    // them were read; then the strip gets the image list and processing
    // starts from the first task. A file of a schema below 46 gives only its
    // image list, and the popup "Incompatible version of the file". The
    // cause when the file is refused (no record changed then).
    ArchiveCause Serialize(Archive& ar);
    // Reads a project file into this document, made for it; false after the
    // load report (the caller then discards the document, so a refused file
    // never touches an open one).
    bool OnOpenDocument(const std::filesystem::path& path);
    // OnOpenDocument without starting processing: the file read whole and
    // every record taken, the strip given the image list, the document not
    // modified; false after the load report. An open that must leave the
    // open project as it is until this file is known to be a project reads
    // it this way to judge it, then asks, reads it again for good (the
    // answer may have saved into it), closes, and starts the pass once the
    // new project is shown.
    bool ReadProjectFile(const std::filesystem::path& path);
    // Whether the file open on fd (a regular file, read from where it
    // stands; the caller keeps and closes it) is a project this program opens: read
    // whole and parsed like a project file, header and every record, into
    // a scratch document that never processes. A file whose first bytes are
    // no project header is not read further.
    static bool IsProjectFile(int fd, const std::filesystem::path& path);
    // Whether the name ends in the project extension ".vxh", in any case.
    static bool HasProjectExtension(const std::string& strPath);
    // Writes the project file (replaced whole or not at all); false after
    // the save report. The document is then no longer modified.
    bool OnSaveDocument(const std::filesystem::path& path);
    // Saves to the document's path, asking for one when it has none.
    bool DoFileSave() override;

    // The settings form of presets, defaults and transfers between
    // documents: the project file without the image list (see the .cpp for
    // what each mode keeps). Loading reads every record into a copy first: a
    // file that cannot be read whole changes nothing and sets *pCause. With
    // bStart and bUndo the load is one undo entry (none when nothing
    // changed); with bStart processing restarts from the first changed task.
    // The first task whose parameters are not up to date, or null.
    CTask* SerializeSettings(Archive& ar, bool bStart, int32_t nMode, bool bUndo, ArchiveCause* pCause = nullptr);
    // Applies a project or preset file's settings (mode 0, start and undo);
    // errors with the load report (bReport) or a popup.
    bool LoadSettingsFile(const std::filesystem::path& path, bool bReport);
    // The user's defaults file into a new project. A file that has gone
    // leaves the built-in settings without a word (Missing); one that cannot
    // be read or is damaged leaves them too (Damaged) and is reported with
    // the load report when bReportDamage.
    enum class DefaultsLoad { Applied, Missing, Damaged };
    DefaultsLoad LoadDefaultsFile(const std::filesystem::path& path, bool bReportDamage);
    // Marks the document modified and applies the file with nMode and
    // bStart (undo set); the first changed task through ppFirst.
    bool ApplyPresetFile(const std::filesystem::path& path, CTask** ppFirst, int32_t nMode, bool bStart);
    // Mode 0 without undo, restart, report or modified flag (preset
    // thumbnails). False, the document unchanged, for a file that holds no
    // settings to show: unreadable, damaged, empty or of a schema older than
    // the oldest read.
    bool LoadPresetQuiet(const std::filesystem::path& path, CTask** ppFirst);
    // Prepares the document for a preset: merge defaults, and the tasks a
    // preset may switch on are switched off.
    void ResetTaskSettings();
    // "Load preset": asks for a file and applies its settings.
    void OnLoadSettings();
    // "Save As Preset": asks where, then writes the whole project there.
    void OnSavePreset();
    // "Save As Defaults": writes the project as the user's defaults file
    // (making the user's data folder when it is missing) and makes it the
    // default preset. A defaults file already there is replaced only when
    // the user says so.
    void OnSaveAsDefaults();
    // The records of the run of tasks with the view key (the load task
    // excepted) into or out of a memory file (schema 59, no header).
    // Restoring is one undo entry and keeps the preview size.
    bool StoreTaskSettings(int32_t nViewKey, CMemFile& file);
    bool RestoreTaskSettings(int32_t nViewKey, const CMemFile& file);
    // The defaults file: "Defaults.vxh" in the user's data folder; false
    // when there is none.
    static bool GetDefaultsPath(std::filesystem::path& path);

    // Document commands and saving

    // "3D LUT test image": asks where to save the test image and writes it
    // as a 16-bit TIFF.
    void On3DLutTestImage();
    // "Create 3D LUT preset": asks for a processed test image and a name and
    // writes the LUT preset into the user's LUT preset folder.
    void OnCreate3DLutPreset();
    // Adds the files to the strip; nonzero when images were added, else the
    // popup "File not found" and 0.
    int32_t AddImageFiles(const std::vector<std::filesystem::path>& paths);
    // The files of the list that cannot be opened as images (gone, a
    // folder, anything but a regular file), each said as a failed load says
    // it: the reason, then the path on a line of its own, the files apart by
    // an empty line; empty when every file can be opened. The others go to
    // *pOpenable, in order.
    static std::string DescribeUnopenableImages(
        const std::vector<std::filesystem::path>& paths, std::vector<std::filesystem::path>* pOpenable);
    // "Open Images": the chosen files replace the strip's images (one undo
    // step). "Add Images": they are added. 0 when cancelled or nothing was
    // added.
    int32_t BrowseOpenImages();
    int32_t BrowseAddImages();
    // "Remove All Images", enabled while the strip holds an item.
    void OnRemoveAllImages();
    bool CanRemoveAllImages() const;

    // The output of the task the view key chooses (-1: the last task) as
    // the last pass left it: null when that pass did not end that task (it
    // failed or was stopped before, or the load could not read a source: no
    // picture is then the project's result) or the output is empty.
    CAImage* FindTaskOutput(int32_t nViewKey);
    // Whether that output can be saved or copied: no pass runs,
    // FindTaskOutput gives one and the first task has an output.
    bool HasTaskOutput(int32_t nViewKey);
    // A save or copy asked for without an output: the box "There is no
    // processed image." with, after a pass that failed, its error (which
    // names every source image the load could not read).
    void RefuseWithoutOutput();
    // "Save" (bSaveAs false: the dialog only when the project was never
    // saved) and "Save As...": writes the output FindTaskOutput gives,
    // holding its image's lock; without one nothing is written and the
    // refusal is said. 1 saved; -1 nothing saved or failed; other writer
    // results.
    int32_t SaveImage(int32_t nViewKey, bool bSaveAs);
    int32_t WriteOutputImage(CAImage* pImage, bool bSaveAs);
    // The full-view question (when the preview is reduced), then the save
    // dialog; true when the request was filled. Yes to the question sets the
    // full size and returns false; SaveImage then restarts processing once
    // it has let the image's lock go, and the save waits for the pass.
    bool ShowSaveDialog(SImageSaveParams& request, CAImage* pImage);
    // On the writer thread: clears the save-waiting flag and writes.
    int32_t WriteOutputFile(const SImageSaveParams& params, CAImage* pImage, CImageWriterRecord* pProgress);
    std::unique_ptr<CAImageRGB16> PrepareOutputImage(
        const SImageSaveParams& params, CAImage* pImage, CImageWriterRecord* pProgress);

    // The full-view question; answers IDYES or IDNO and sets bDontAskAgain
    // from its check box. Empty: the program's task dialog.
    std::function<int32_t(bool& bDontAskAgain)> m_pfnAskFullView;
    // Test seam: runs on the writer thread before the file is written.
    std::function<void(CImageWriterRecord&)> m_pfnOnWriterStart;

    // The last task whose output the view of nViewKey shows (-1: the last
    // task); null when none.
    CTask* FindOutputTask(int32_t nViewKey) const;

private:
    // The load half of Serialize up to the records: header, chain built
    // when it is not, every record read into a copy and the copies taken
    // over only once all were read. *pTooOld tells a schema below
    // kOldestProjectSchema (its image list only was taken). Nothing shown,
    // nothing started.
    ArchiveCause ReadProject(Archive& ar, bool* pTooOld);
    // What follows a project read: the popup of a too old file, the image
    // list into the strip.
    void ShowReadProject(bool bTooOld);

    // The undo list as MarkSetUpDone found it.
    size_t m_nSetUpUndoCount = 0;
    const CUndoFile* m_pSetUpUndoNewest = nullptr;
    // Yes to the full-view question, until SaveImage starts the pass.
    bool m_bFullViewRequested = false;
    // The folder of the project's first source image; empty without images.
    std::filesystem::path GetFirstSourceFolder();
};
