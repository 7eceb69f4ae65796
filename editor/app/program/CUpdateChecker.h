#pragma once
// The update check: asks the update service (over HTTPS) whether a newer
// version exists, on a worker thread of idle priority, and shows the answer
// on the window thread. The service answers two requests, "updateinfo" and
// "updateinfoprev", with lines ended by CR LF:
//
//   updateinfo: version lines ("3.2.0.0*  text": digits at positions 0, 2,
//   4 and 6, "*" at 7 for a critical version), up to a line "-"; when the
//   last version is newer than the program: a title, a date, the download
//   link, a line that is not shown, then the new version's notes.
//   updateinfoprev: lines of a version (positions 0 to 6) and a note (from
//   position 8 on), for the versions between the installed and the new one.
//
// Everything read from the service is treated as untrusted: replies are
// capped at 64 KiB, every text is escaped before it is shown, and the
// download link is offered only when it is an https address.

#include "common/CProgramVersion.h"
#include "common/MessageBoxes.h"
#include "platform/Messages.h"

#include <QDate>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CWorkerThread;
class QWidget;

// What the service said, as read from its replies.
struct SUpdateInfo {
    std::vector<std::string> description; // the new version's notes
    std::vector<std::string> previous; // notes of the versions in between
    std::string strDownloadLink;
    std::string strSpareLine;
    std::string strTitle;
    QDate date;
    // The last version line read (0.0.0.0 when none was).
    CProgramVersion updateVersion;
    bool bCritical = false;
    // True until a newer version has been read completely.
    bool bNothingNew = true;
};

// Reads the next line of a reply from position pos: the bytes up to a CR LF
// (a lone LF does not end a line) or the end, without the CR LF, converted
// from the system's 8-bit encoding. False only at the end of the reply.
bool ReadReplyLine(const std::string& strReply, size_t& pos, std::string& strLine);

// Reads the "updateinfo" reply into info for a program of version installed.
void ParseReply(const std::string& strReply, const CProgramVersion& installed, SUpdateInfo& info);
// Reads the "updateinfoprev" reply into info.previous (after ParseReply found
// a newer version).
void ParsePreviousUpdates(const std::string& strReply, const CProgramVersion& installed, SUpdateInfo& info);

// How the result of a check is shown.
enum class EUpdateNotice {
    None, // nothing is shown
    NotAvailable, // asked for, but the service gave no answer
    NoUpdates, // asked for, and the program is the newest
    Update, // a newer version
    CriticalUpdate, // a newer version marked critical
};

struct SUpdateDialogContent {
    EUpdateNotice notice = EUpdateNotice::None;
    std::string strMainInstruction;
    MessageIcon icon = MessageIcon::Information;
    // Rich text: every text of the reply escaped; links only to https.
    std::string strContent;
    // The expand control's text and its plain-text content; empty when the
    // dialog has none.
    std::string strExpandControl;
    std::string strExpandedInformation;
    // The version text to keep as "LastUpdate" (only when an update is
    // announced).
    std::string strAnnouncedVersion;
};

// The decision of what to show. bAskedByUser: the check was asked for
// (rather than made at start-up); strLastUpdate: the version announced last;
// strWebsite: the address offered when the service cannot be reached (not
// shown when empty or not https). A critical update is always announced and
// shown prominently; the program goes on running (unsaved work is never
// thrown away by a message from outside). A download link that is not an
// https address is left out of the content.
SUpdateDialogContent DecideUpdateDialog(
    const SUpdateInfo& info, bool bAskedByUser, const std::string& strLastUpdate, const std::string& strWebsite);

// True for an absolute https address with a host.
bool IsHttpsLink(const std::string& strLink);

class CUpdateChecker {
public:
    // Automatic check at start-up, and one asked for by the user.
    static constexpr uint8_t kModeAutomatic = 1;
    static constexpr uint8_t kModeAsked = 0;

    // Where and how the service is asked.
    struct SService {
        // Address prefix of the two requests; its first "000" is replaced by
        // the request version "003". Empty: no service (every check gives
        // "not available").
        std::string strUrlPrefix;
        // Authorities trusted for the service's certificate; empty: the
        // system's.
        std::filesystem::path caFile;
        int nConnectTimeoutMs = 10000;
        int nTotalTimeoutMs = 30000;
    };

    CUpdateChecker();
    // Aborts and ends a running check.
    ~CUpdateChecker();
    CUpdateChecker(const CUpdateChecker&) = delete;
    CUpdateChecker& operator=(const CUpdateChecker&) = delete;

    // Sets the mode; when no check thread exists, starts one (which posts
    // WM_THUMB_BUSY 1, then WM_UPDATE_INFO with the checker's address in
    // lParam, then WM_THUMB_BUSY 0 to the target). A request while a thread
    // exists only changes the mode, so a result is shown as last asked for.
    // Returns true.
    bool Start(uint8_t nMode);
    // The fetch itself (the thread's work): both requests and their parsing.
    void FetchUpdateInfo();
    // On WM_UPDATE_INFO: waits (bounded) for the thread's end and releases
    // it; then the decision, for the version announced last. False when no
    // finished check was waiting.
    bool TakeResult(SUpdateDialogContent& content, const std::string& strLastUpdate);
    // The whole handling of WM_UPDATE_INFO on the window thread: TakeResult,
    // then the dialog over pOwner; strLastUpdate becomes the announced
    // version.
    void ShowResultDialog(QWidget* pOwner, std::string& strLastUpdate);
    // Shut-down: aborts a running request and waits up to nTimeoutMs for the
    // thread to end; true when no thread is left.
    bool WaitForThread(int nTimeoutMs);

    // True while a check's procedure runs (a thread whose procedure has
    // ended is only waiting to be joined).
    bool IsRunning() const;
    const SUpdateInfo& GetInfo() const { return m_info; }
    uint8_t GetMode() const { return m_nMode; }

    SService service;
    CProgramVersion installed;
    // Where the thread posts; held weakly.
    std::weak_ptr<IMessageTarget> pTarget;
    // Offered when the service cannot be reached; empty: the service's own
    // site (the scheme and host of the address prefix).
    std::string strWebsite;
    // Closes an open splash or About window; called on the window thread
    // right before an update is announced, so that the top-most splash does
    // not cover the dialog. Installed by the program's window layer.
    std::function<void()> pfnCloseSplash;

private:
    std::string RequestUrl(const char* pszRequest) const;
    void Post(uint32_t nMsg, uint64_t wParam, int64_t lParam);

    std::unique_ptr<CWorkerThread> m_pThread;
    std::atomic<bool> m_bAbort { false };
    std::atomic<bool> m_bDone { false };
    uint8_t m_nMode = kModeAutomatic;
    SUpdateInfo m_info;
};
