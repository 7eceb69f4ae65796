#pragma once
// The batch document: a project document with a task chain of its own that
// a batch thread drives through a job's image sets. For each set and each
// settings file the thread loads the set, applies the settings, runs one
// silent pass, waits for it and writes the result; it reports through log
// lines and an end notice handed to a sink (the batch form stores them and
// shows them from the window thread).
//
// Threads: StartBatch, StopBatch, the job's fields and the sink are the
// window thread's while no run is active; during a run the batch thread owns
// the document's tasks and the job. StopBatch only signals: the run winds
// down by itself and announces its end through the sink; the window thread
// never waits for it without a limit.

#include "editor/app/document/BatchOutputPath.h"
#include "editor/app/document/CBatchJob.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "platform/Event.h"
#include "platform/WorkerThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vxbatch {
inline constexpr const char* kSavingError = "Saving error";
inline constexpr const char* kProcessingAborted = "Processing aborted";
inline constexpr const char* kLoadingImages = "Loading images (%d)";
inline constexpr const char* kFileAlreadyExists = "File already exist";
inline constexpr const char* kProcessingImage = "Processing Image";
inline constexpr const char* kSaving = "Saving";
inline constexpr const char* kEndOfProcessing = "end of processing";
inline constexpr const char* kAskAbort = "Do you want to abort batch processing?";
// The separator line and the indent of detail lines.
inline const std::string kSeparator(54, '-');
inline const std::string kIndent(10, ' ');
} // namespace vxbatch

// What the batch document tells its form.
enum BatchHint : int32_t {
    BATCH_HINT_LOG_LINE = 1,
    BATCH_HINT_DONE = 2,
    BATCH_HINT_JOB_ATTACHED = 3,
    BATCH_HINT_ABORTED = 4,
    // The run was stopped through StopBatch and has ended (the form has
    // already left its running state; it may now close or start again).
    BATCH_HINT_STOPPED = 5,
};

// Results of a run.
enum BatchResult : int32_t {
    BATCH_RESULT_DONE = 0,
    BATCH_RESULT_STOPPED = -1,
    BATCH_RESULT_ERROR = -2,
};

class CBatchDoc : public CVelantrixDoc {
public:
    // Called on the batch thread: a hint and, for a log line, its text.
    using Sink = std::function<void(int32_t nHint, const std::string& strText)>;

    CBatchDoc();
    // Stops a run and waits for its thread.
    ~CBatchDoc() override;

    // The job (not owned; null: none) and the form's sink; set before
    // StartBatch. A run works on a copy of the job taken at its start; the
    // sets it leaves undone go back into the job when the window thread
    // sees it end (WaitForEnd), so the job may change or go meanwhile.
    void SetJob(CBatchJob* pJob) { m_pJob = pJob; }
    CBatchJob* GetJob() const { return m_pJob; }
    void SetSink(Sink sink) { m_sink = std::move(sink); }

    // Starts a run of the job on the batch thread and marks the document
    // modified. False, starting nothing, without a job or while an earlier
    // run is still winding down.
    bool StartBatch();
    // Asks a run to stop and returns at once; the document is no longer
    // modified. The run logs "Processing aborted" and ends with
    // BATCH_HINT_STOPPED.
    void StopBatch();
    // A batch thread exists and has not ended.
    bool IsRunning() const;
    // Waits up to nTimeoutMs for the batch thread to end; true when none
    // runs (then it is let go and the sets left go back into the job).
    bool WaitForEnd(uint32_t nTimeoutMs);
    // Sets left in the job, as the run last counted them (any thread).
    size_t GetSetsLeft() const { return m_nSetsLeft.load(); }
    // Sets of the last run whose every output was saved, and sets that
    // ended with an error (any thread).
    size_t GetSetsSaved() const { return m_nSetsSaved.load(); }
    size_t GetSetsFailed() const { return m_nSetsFailed.load(); }

    // True when no run is active; otherwise asks whether to abort it and
    // answers Yes.
    bool SaveModified() override;
    // Stops the run, waits for its thread, then closes as a project does.
    void OnCloseDocument() override;

    // The run itself (the batch thread's body); a BatchResult.
    int32_t RunBatch();

    // Hands a log line to the sink (batch thread).
    void AddBatchLogLine(const std::string& strText);
    // Logs an error text line by line: each part before a line break
    // indented, empty parts skipped, the part after the last break as it is.
    void LogErrorLines(const std::string& strText);

    // Set by StopBatch; the run, its processing pass and its writer all
    // watch it.
    CEventReset m_eventBatchStop;

private:
    // One settings file applied to the front set; a BatchResult, or 1 to go
    // on with the next settings file, or 2 for an error that, without
    // "abort on error", ends the set.
    int32_t ProcessSettingsFile(const std::string& strSettings, size_t nSetSize, bool bSeveralSettings);
    // The set's images into the load task, logged.
    void LoadSet(size_t nSetSize);
    // Logs "-> " and the text.
    void LogMessage(const std::string& strText);
    // Removes the front set from the job.
    void DropFrontSet(size_t nSetSize);
    // Logs a failed save: "Saving error", the file and the reason (an empty
    // reason is not logged); the reason is the set's.
    void LogSavingError(const std::string& strPath, const std::string& strReason);
    // Logs how many sets were saved and how many failed, with each failed
    // set's output and reason.
    void LogSetCounts();
    void Notify(int32_t nHint, const std::string& strText = {});

    CBatchJob* m_pJob = nullptr;
    // The batch thread's copy of the job.
    CBatchJob m_run;
    // Every file of the run's job (images of all sets, settings files): no
    // output is written over one of them.
    std::vector<std::string> m_runInputs;
    Sink m_sink;
    std::unique_ptr<CWorkerThread> m_pThread;
    std::atomic<size_t> m_nSetsLeft { 0 };
    std::atomic<size_t> m_nSetsSaved { 0 };
    std::atomic<size_t> m_nSetsFailed { 0 };
    // Why the set being processed failed ("name: reason"), set with the
    // error; the failures of the run, one line each (batch thread).
    std::string m_strSetFailure;
    std::vector<std::string> m_failures;
};

// The run's counts as the log gives them: "5 sets saved", "1 set saved,
// 2 failed".
std::string BatchCountsText(size_t nSaved, size_t nFailed);

// Output size of a batch image of W x H: with bResize and the longer side L
// below W, W is brought to L; then, when L is below the height, the height.
// A size under 17 pixels either way or above the image falls back to W x H.
void ComputeBatchOutputSize(
    uint32_t nWidth, uint32_t nHeight, bool bResize, int32_t nLongerSide, uint32_t& nOutWidth, uint32_t& nOutHeight);
