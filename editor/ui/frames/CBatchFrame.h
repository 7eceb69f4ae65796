#pragma once
// The batch form and its frame: a tab of the main window that edits the
// main frame's batch job, chooses the settings files, starts and aborts the
// run and shows its log, a counter and a progress bar.
//
// The batch thread never calls into the form: it only queues log lines and
// its end notice in a channel the form shares with it, and the form's timer
// (every 500 ms while a run is active) moves them onto the window.

#include "editor/app/document/CBatchDoc.h"
#include "editor/app/views/BatchFormLogic.h"
#include "editor/ui/frames/CEditorFrame.h"

#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CLauncherEntry;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;

// The id of the batch frame.
constexpr int32_t IDR_BATCH_FRAME = 130;

// What the batch thread hands the form: log lines and the run's end.
class CBatchChannel {
public:
    void Post(int32_t nHint, const std::string& strText);
    // The queued lines and the end hint (0 while the run goes on).
    std::vector<std::string> TakeLines() { return m_lines.Take(); }
    int32_t TakeEnd();
    void Clear();

private:
    CBatchLogQueue m_lines;
    std::mutex m_mutex;
    int32_t m_nEnd = 0;
};

class CBatchView : public QWidget {
    Q_OBJECT
public:
    CBatchView(CBatchDoc* pDoc, QWidget* pParent = nullptr);
    ~CBatchView() override;

    // Fills the form from the document's job (a job was attached).
    void FillFormFromJob();
    // The process button: asks first while a run is active; then aborts
    // it, or checks the form and starts a run.
    void OnProcessOrAbort();
    void StartBatchRun();
    // Moves the queued log lines into the list and handles the run's end.
    void FlushLog();
    void UpdateCounter();
    void EnableForm(bool bEnable);
    void SetProcessButton(bool bIdle);
    bool IsRunning() const { return m_bRunning; }

    // The control of a form id (tests); null for an unknown id.
    QWidget* Control(int32_t nId) const;
    // The settings files chosen last.
    const std::vector<std::string>& GetSettingsFiles() const { return m_settingsFiles; }
    void SetSettingsFiles(const std::vector<std::string>& files);
    std::shared_ptr<CBatchChannel> GetChannel() const { return m_pChannel; }
    // Where the run's progress shows on the desktop's launcher (the session
    // bus's launcher entry of the editor unless another is set).
    CLauncherEntry* GetLauncherEntry() const { return m_pLauncher.get(); }
    void SetLauncherEntry(std::unique_ptr<CLauncherEntry> pLauncher);

signals:
    // "Exit" was pressed and the document agreed to close.
    void exitRequested();
    // A run ended (done, aborted by an error, or stopped).
    void runEnded(int32_t nHint);

private:
    void BuildForm();
    void OnRunEnded(int32_t nHint);
    void OnBrowseDestination();
    void OnBrowseSettings();
    void ApplyDependentStates();
    void OnExit();

    CBatchDoc* m_pDoc;
    std::shared_ptr<CBatchChannel> m_pChannel;
    std::map<int32_t, QWidget*> m_controls;
    std::map<int32_t, QCheckBox*> m_boxes;
    std::map<int32_t, QWidget*> m_browseButtons;
    QLineEdit* m_pDestination = nullptr;
    QLineEdit* m_pSettings = nullptr;
    QLineEdit* m_pSuffix = nullptr;
    QComboBox* m_pFormat = nullptr;
    QSlider* m_pQuality = nullptr;
    QLabel* m_pQualityValue = nullptr;
    QLineEdit* m_pLongerSide = nullptr;
    QLineEdit* m_pResolution = nullptr;
    QListWidget* m_pLog = nullptr;
    QLabel* m_pCounter = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QPushButton* m_pProcess = nullptr;
    QPushButton* m_pExit = nullptr;
    QTimer* m_pTimer = nullptr;
    std::unique_ptr<CLauncherEntry> m_pLauncher;
    std::vector<std::string> m_settingsFiles;
    size_t m_nTotal = 0;
    bool m_bRunning = false;
    bool m_bFilling = false;
};

// The frame of a batch document: a tab with the form. Adding and opening
// images are off while it is the active tab.
class CBatchFrame : public CEditorFrame {
    Q_OBJECT
public:
    explicit CBatchFrame(CBatchDoc* pDoc, QWidget* pParent = nullptr);
    CBatchView* GetView() const { return m_pView; }
    int32_t GetMenuId() const override;
    bool OnUpdateCommand(CCmdUI& ui) override;
    bool OnCommand(int32_t nId) override;

private:
    CBatchView* m_pView;
};
