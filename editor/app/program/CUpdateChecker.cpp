/*
 * Checks for a newer program version on a worker thread and turns the service's replies into the
 * content of a task dialog shown on the window thread. Start launches a CWorkerThread that runs
 * FetchUpdateInfo. That method sends "updateinfo" and parses it with ParseReply into m_info. Only
 * when a newer version was read does it send "updateinfoprev" for ParsePreviousUpdates. The thread
 * posts WM_UPDATE_INFO to the weakly held target, and ShowResultDialog then calls TakeResult,
 * which waits for the procedure, releases the thread and passes m_info to DecideUpdateDialog. The
 * atomics m_bAbort and m_bDone are shared by both threads: the first stops a request and
 * suppresses the posted result, the second marks m_info as complete.
 */
#include "editor/app/program/CUpdateChecker.h"

#include "common/TaskDialogs.h"
#include "platform/HttpClient.h"
#include "platform/WorkerThread.h"

#include <QLocale>
#include <QString>
#include <QUrl>

#include <cstdio>

namespace {

// The request version that replaces "000" in the address prefix.
constexpr const char* kRequestVersion = "003";
// Notes of earlier versions shown at most.
constexpr size_t kMaxPreviousLines = 16;
// The thread ends right after it posted its result; this only bounds a wait
// that should never be needed.
constexpr int kResultWaitMs = 5000;
// The dialog is fixed to this width whatever the length of the notes.
constexpr int kDialogWidth = 580;

std::string Escaped(const std::string& strText)
{
    // Escapes <, >, & and " so that reply text shows literally inside the rich-text content.
    return QString::fromStdString(strText).toHtmlEscaped().toStdString();
}

// The text from UTF-16 position nFrom on.
std::string TextFrom(const std::string& strLine, int nFrom)
{
    // Positions count UTF-16 units of the decoded text, not bytes; a start past the end gives an
    // empty string.
    return QString::fromStdString(strLine).mid(nFrom).toStdString();
}

QChar CharAt(const std::string& strLine, int nPos)
{
    const QString str = QString::fromStdString(strLine);
    // A position past the end gives a null QChar, which never equals '*', so a version line of
    // seven characters or fewer is never critical.
    return nPos < str.size() ? str.at(nPos) : QChar();
}

// A date in the user's locale (short or long form), or in ISO form.
QDate ReadDate(const std::string& strLine)
{
    const QString str = QString::fromStdString(strLine).trimmed();
    const QLocale locale;
    // The short form is tried first, then the long form, then ISO; text none of them reads gives
    // an invalid QDate, which ParseReply treats as an incomplete reply.
    for (QLocale::FormatType format : { QLocale::ShortFormat, QLocale::LongFormat }) {
        const QDate date = locale.toDate(str, format);
        if (date.isValid())
            return date;
    }
    return QDate::fromString(str, Qt::ISODate);
}

std::string Anchor(const std::string& strLink, const std::string& strText)
{
    // The link is percent-encoded and then HTML-escaped, so the href attribute holds no raw quote
    // or angle bracket.
    const QString href = QUrl(QString::fromStdString(strLink)).toString(QUrl::FullyEncoded);
    return "<a href=\"" + href.toHtmlEscaped().toStdString() + "\">" + Escaped(strText) + "</a>";
}

} // namespace

bool ReadReplyLine(const std::string& strReply, size_t& pos, std::string& strLine)
{
    if (pos >= strReply.size())
        return false;
    const size_t nEnd = strReply.find("\r\n", pos);
    const size_t nStop = nEnd == std::string::npos ? strReply.size() : nEnd;
    const QByteArray bytes(strReply.data() + pos, static_cast<qsizetype>(nStop - pos));
    strLine = QString::fromLocal8Bit(bytes).toStdString();
    // pos moves past the CR LF, or to the end when none is left, so for "a\r\n" the first call
    // gives "a" and the second returns false rather than an empty line.
    pos = nEnd == std::string::npos ? strReply.size() : nEnd + 2;
    return true;
}

void ParseReply(const std::string& strReply, const CProgramVersion& installed, SUpdateInfo& info)
{
    size_t pos = 0;
    std::string strLine;
    // Each non-empty line before "-" overwrites updateVersion, so the last one is what counts.
    while (ReadReplyLine(strReply, pos, strLine)) {
        if (strLine == "-")
            break;
        if (strLine.empty())
            continue;
        info.updateVersion.Parse(strLine);
        // All zeros: the service has nothing to offer, whatever came before.
        if (info.updateVersion.GetValue() == 0)
            return;
        if (info.updateVersion.GetValue() > installed.GetValue() && CharAt(strLine, 7) == QLatin1Char('*'))
            info.bCritical = true;
    }
    // An equal or older last version returns here with bNothingNew still true.
    if (info.updateVersion.GetValue() <= installed.GetValue())
        return;
    std::string strDate;
    ReadReplyLine(strReply, pos, info.strTitle);
    ReadReplyLine(strReply, pos, strDate);
    info.date = ReadDate(strDate);
    // Without a readable date the title is filled, but bNothingNew stays true, so the reply counts
    // as having nothing new.
    if (!info.date.isValid())
        return;
    ReadReplyLine(strReply, pos, info.strDownloadLink);
    ReadReplyLine(strReply, pos, info.strSpareLine);
    // Every remaining line, empty ones included, becomes a line of the notes.
    while (ReadReplyLine(strReply, pos, strLine))
        info.description.push_back(strLine);
    info.bNothingNew = false;
}

void ParsePreviousUpdates(const std::string& strReply, const CProgramVersion& installed, SUpdateInfo& info)
{
    size_t pos = 0;
    std::string strLine;
    while (ReadReplyLine(strReply, pos, strLine)) {
        if (strLine.empty())
            continue;
        CProgramVersion version;
        // Only the first seven characters are parsed as the version; the note starts at position
        // 8.
        version.Parse(QString::fromStdString(strLine).left(7).toStdString());
        if (version.GetValue() == 0)
            break;
        if (version.GetValue() >= info.updateVersion.GetValue())
            continue;
        if (version.GetValue() <= installed.GetValue())
            break;
        info.previous.push_back(TextFrom(strLine, 8));
    }
}

bool IsHttpsLink(const std::string& strLink)
{
    const QUrl url(QString::fromStdString(strLink), QUrl::StrictMode);
    // StrictMode refuses malformed text; relative links and other schemes, such as http, also
    // fail.
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

SUpdateDialogContent DecideUpdateDialog(
    const SUpdateInfo& info, bool bAskedByUser, const std::string& strLastUpdate, const std::string& strWebsite)
{
    SUpdateDialogContent content;
    if (info.bNothingNew) {
        if (!bAskedByUser)
            return content;
        // updateVersion stays 0 when the request failed, the prefix was empty or no version line
        // was read; this separates "not available" from "no updates".
        if (info.updateVersion.GetValue() == 0) {
            content.notice = EUpdateNotice::NotAvailable;
            content.strMainInstruction = "Information about updates is not available";
            content.icon = MessageIcon::Warning;
            content.strContent = Escaped("You can check for a new version on the Velantrix website.");
            if (IsHttpsLink(strWebsite))
                content.strContent += "<br>" + Anchor(strWebsite, strWebsite);
        } else {
            content.notice = EUpdateNotice::NoUpdates;
            content.strMainInstruction = "There are no updates";
            content.icon = MessageIcon::Information;
            content.strContent = Escaped("You have the latest version of the program.");
        }
        return content;
    }

    const std::string strVersion = info.updateVersion.Format();
    // A non-critical update that was already announced is shown again only when the user asked; a
    // critical one is shown on every check.
    if (!info.bCritical && strVersion == strLastUpdate && !bAskedByUser)
        return content;
    content.strAnnouncedVersion = strVersion;
    if (info.bCritical) {
        content.notice = EUpdateNotice::CriticalUpdate;
        content.strMainInstruction = "Critical Update!";
        content.icon = MessageIcon::Warning;
    } else {
        content.notice = EUpdateNotice::Update;
        content.strMainInstruction = "An update is available.";
        content.icon = MessageIcon::Information;
    }
    const std::string strDate = QLocale().toString(info.date, QLocale::ShortFormat).toStdString();
    std::string strHtml = Escaped(info.strTitle + " " + strVersion + " " + "    (" + strDate + ")");
    if (IsHttpsLink(info.strDownloadLink))
        strHtml += "<br><br>" + Anchor(info.strDownloadLink, "Click here to download the update");
    strHtml += "<br>";
    for (const std::string& strLine : info.description)
        strHtml += Escaped(strLine) + "<br>";
    content.strContent = "<div style=\"white-space:pre-wrap\">" + strHtml + "</div>";
    if (!info.previous.empty()) {
        content.strExpandControl = "Previous updates";
        // At most 16 notes of earlier versions are listed, one per line.
        for (size_t i = 0; i < info.previous.size() && i < kMaxPreviousLines; ++i)
            content.strExpandedInformation += info.previous[i] + "\n";
    }
    return content;
}

// ---------------------------------------------------------------------------
// CUpdateChecker

CUpdateChecker::CUpdateChecker() = default;

CUpdateChecker::~CUpdateChecker()
{
    // Abort is raised before the thread object goes, so a request in progress sees it through its
    // pAbort.
    m_bAbort = true;
    m_pThread.reset();
}

bool CUpdateChecker::Start(uint8_t nMode)
{
    m_nMode = nMode;
    if (m_pThread != nullptr) {
        // A check that runs goes on; one whose procedure has ended is joined
        // first, and only when its thread has really gone.
        if (!m_pThread->HasEnded() || !m_pThread->JoinFor(kResultWaitMs))
            return true;
        m_pThread.reset();
    }
    // Both flags are cleared before the new thread runs, so a done flag left by an earlier check
    // cannot be taken for this one.
    m_bDone = false;
    m_bAbort = false;
    m_pThread = std::make_unique<CWorkerThread>(
        [this] {
            FetchUpdateInfo();
            return 0u;
        },
        ThreadPriority::Idle);
    m_pThread->Resume();
    return true;
}

std::string CUpdateChecker::RequestUrl(const char* pszRequest) const
{
    // For a prefix ".../v000/" the request "updateinfo" gives ".../v003/updateinfo"; a prefix
    // without "000" is used as it is.
    std::string strUrl = service.strUrlPrefix;
    const size_t nAt = strUrl.find("000");
    if (nAt != std::string::npos)
        strUrl.replace(nAt, 3, kRequestVersion);
    return strUrl + pszRequest;
}

void CUpdateChecker::Post(uint32_t nMsg, uint64_t wParam, int64_t lParam)
{
    // When the target has gone, the message is dropped.
    if (std::shared_ptr<IMessageTarget> pTo = pTarget.lock())
        pTo->PostMessage(nMsg, wParam, lParam);
}

void CUpdateChecker::FetchUpdateInfo()
{
    // Busy 1 and busy 0 bracket the whole fetch and are posted even when it is aborted.
    Post(WM_THUMB_BUSY, 1, 0);
    // The reset means an empty prefix leaves bNothingNew true and version 0, which later shows as
    // "not available".
    m_info = SUpdateInfo {};
    if (!service.strUrlPrefix.empty()) {
        SHttpRequest request;
        request.strUserAgent = "Velantrix/" + installed.Format();
        request.caFile = service.caFile;
        request.nConnectTimeoutMs = service.nConnectTimeoutMs;
        request.nTotalTimeoutMs = service.nTotalTimeoutMs;
        request.pAbort = &m_bAbort;
        request.strUrl = RequestUrl("updateinfo");
        SHttpReply reply = HttpsGet(request);
        if (reply.result == EHttpResult::Ok) {
            ParseReply(reply.strBody, installed, m_info);
            if (!m_info.bNothingNew) {
                // The request is reused, so on failure the address and error printed below are
                // those of the request that failed.
                request.strUrl = RequestUrl("updateinfoprev");
                reply = HttpsGet(request);
                if (reply.result == EHttpResult::Ok)
                    ParsePreviousUpdates(reply.strBody, installed, m_info);
            }
        }
        if (reply.result != EHttpResult::Ok && reply.result != EHttpResult::Aborted)
            std::fprintf(stderr, "velantrix: update check: %s: %s\n", request.strUrl.c_str(), reply.strError.c_str());
    }
    // m_bDone is set before the post, so TakeResult sees it; an aborted check posts no result.
    if (!m_bAbort) {
        m_bDone = true;
        Post(WM_UPDATE_INFO, 0, reinterpret_cast<int64_t>(this));
    }
    Post(WM_THUMB_BUSY, 0, 0);
}

bool CUpdateChecker::TakeResult(SUpdateDialogContent& content, const std::string& strLastUpdate)
{
    // False when there is no thread or its procedure does not end within the wait.
    if (m_pThread == nullptr || !m_pThread->Wait(kResultWaitMs))
        return false;
    // The result is complete once the procedure has ended; the thread is
    // joined here only when it has already gone (else by the next Start or
    // at shut-down, each within its limit).
    if (m_pThread->JoinFor(0))
        m_pThread.reset();
    // m_bDone is false when the check was aborted.
    if (!m_bDone)
        return false;
    std::string strSite = strWebsite;
    if (strSite.empty()) {
        const QUrl url(QString::fromStdString(service.strUrlPrefix));
        if (url.isValid() && !url.host().isEmpty())
            strSite = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                          .toString()
                          .toStdString()
                + "/";
    }
    content = DecideUpdateDialog(m_info, m_nMode == kModeAsked, strLastUpdate, strSite);
    return true;
}

void CUpdateChecker::ShowResultDialog(QWidget* pOwner, std::string& strLastUpdate)
{
    SUpdateDialogContent content;
    // A result of None, such as an automatic check with no news, shows nothing.
    if (!TakeResult(content, strLastUpdate) || content.notice == EUpdateNotice::None)
        return;
    // strLastUpdate changes only when an update is announced, before the dialog opens.
    if (!content.strAnnouncedVersion.empty()) {
        strLastUpdate = content.strAnnouncedVersion;
        if (pfnCloseSplash)
            pfnCloseSplash();
    }
    CTaskDialogEx dialog(pOwner);
    dialog.SetMainInstruction(content.strMainInstruction);
    dialog.SetMainIcon(content.icon);
    dialog.SetContent(content.strContent);
    if (!content.strExpandControl.empty())
        dialog.SetExpandedInformation(content.strExpandControl, content.strExpandedInformation);
    dialog.AddCommonButton(IDOK);
    dialog.setFixedWidth(kDialogWidth);
    dialog.DoModal();
}

bool CUpdateChecker::IsRunning() const
{
    // A thread whose procedure has ended but which is not yet joined counts as not running.
    return m_pThread != nullptr && !m_pThread->HasEnded();
}

bool CUpdateChecker::WaitForThread(int nTimeoutMs)
{
    if (m_pThread == nullptr)
        return true;
    m_bAbort = true;
    // On timeout the thread object is kept and false is returned; a later call may try again.
    if (!m_pThread->JoinFor(static_cast<uint32_t>(nTimeoutMs)))
        return false;
    m_pThread.reset();
    return true;
}
