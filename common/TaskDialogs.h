#pragma once
// The program's task dialogs: a main instruction, a content text, an icon,
// common buttons and an optional progress bar, with the program's title.
// CTaskDialogEx opens the links of its content in the user's browser;
// CTimerTaskDialog shows the progress of a worker thread and closes itself
// with IDOK when the thread ends.

#include "common/MessageBoxes.h"

#include <QDialog>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>

class QDialogButtonBox;
class QLabel;
class QProgressBar;
class QToolButton;
class CTaskProgress;
class CWorkerThread;

// The id of a task dialog's Close button (beside the message-box ids).
inline constexpr int32_t IDCLOSE = 8;

class CTaskDialog : public QDialog {
    Q_OBJECT
public:
    explicit CTaskDialog(QWidget* pParent = nullptr);

    // Plain text.
    void SetMainInstruction(const std::string& strText);
    // Plain text, unless the dialog shows links (CTaskDialogEx).
    void SetContent(const std::string& strText);
    void SetMainIcon(MessageIcon icon);
    // Adds a button that ends the dialog with its id (IDOK, IDCANCEL,
    // IDYES, IDNO, IDRETRY, IDCLOSE).
    void AddCommonButton(int32_t nId);
    // An expand control with the text that shows (plain) text below the
    // content while it is checked.
    void SetExpandedInformation(const std::string& strControlText, const std::string& strText);
    void ShowProgressBar(bool bShow);
    void SetProgressBarRange(int nLow, int nHigh);
    void SetProgressBarPosition(int nPos);

    // Runs the dialog modally: the id it ended with (IDCANCEL when closed
    // otherwise).
    int32_t DoModal();
    // Ends the dialog with the id.
    void EndDialog(int32_t nId);

    QString GetMainInstruction() const;
    QString GetContent() const;
    QString GetExpandedInformation() const;
    int GetProgressBarPosition() const;

protected:
    // Called once before the dialog is shown by DoModal.
    virtual void OnDialogConstructed() { }
    void reject() override;

    QLabel* m_pIcon = nullptr;
    QLabel* m_pInstruction = nullptr;
    QLabel* m_pContent = nullptr;
    QToolButton* m_pExpand = nullptr;
    QLabel* m_pExpanded = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QDialogButtonBox* m_pButtons = nullptr;
};

class CTaskDialogEx : public CTaskDialog {
    Q_OBJECT
public:
    explicit CTaskDialogEx(QWidget* pParent = nullptr);

    // Opens a link of the content in the user's browser. Only web and mail
    // links are opened: a content text may come from elsewhere (the update
    // service), and a local file or program is never started from a link.
    virtual void OnHyperlinkClicked(const QString& strLink);
    static bool IsOpenableLink(const QString& strLink);
};

class CTimerTaskDialog : public CTaskDialog {
    Q_OBJECT
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<int64_t()>;
    // Time between two updates of the shown progress.
    static constexpr int64_t kUpdateMs = 400;

    // Watches the progress record and the thread (both owned by the
    // caller); nFormatId is the string id of the main instruction, holding
    // one "%d" for the percent. The title, a Cancel button and a normal
    // progress bar are set up here. The clock defaults to the steady clock.
    CTimerTaskDialog(uint32_t nFormatId, CTaskProgress* pProgress, CWorkerThread* pThread, QWidget* pParent = nullptr,
        Clock clock = {});

    // The dialog's first step (DoModal runs it): resets what was shown,
    // sets the bar to the watched percent and runs one timer step at once.
    void OnDialogConstructed() override;
    // One timer step with the time since the last reset of the timer count:
    // from kUpdateMs on, shows a changed percent and progress text and
    // resets the count; in every step, ends the dialog with IDOK once the
    // thread has ended.
    void OnTimer(int64_t nMsSinceReset);
    bool IsClosed() const { return m_bClosed; }

private:
    void OnTick();

    uint32_t m_nFormatId;
    bool m_bClosed = false;
    CTaskProgress* m_pWatched;
    CWorkerThread* m_pThread;
    std::string m_strLastText;
    int32_t m_nLastPercent = -1;
    Clock m_clock;
    int64_t m_nResetTime = 0;
    QTimer m_timer;
};
