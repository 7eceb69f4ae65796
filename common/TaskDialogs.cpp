/*
 * Builds a Qt dialog from labels, an expand button, a progress bar and a button box, filled
 * through setters and ended with a command id by its buttons, EndDialog or reject. CTaskDialogEx
 * turns the content into rich text and sends link clicks through a check that lets only web and
 * mail links open. CTimerTaskDialog polls a progress record and a worker thread on a 100 ms timer
 * started from OnDialogConstructed, which DoModal calls before exec. When the thread ends, it ends
 * itself with IDOK, possibly before it was ever shown.
 */
#include "common/TaskDialogs.h"

#include "common/AppStrings.h"
#include "image/core/CTaskProgress.h"
#include "platform/WorkerThread.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>

namespace {

constexpr int kIconSize = 32;
constexpr int kTimerStepMs = 100;

QStyle::StandardPixmap IconPixmap(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Error:
        return QStyle::SP_MessageBoxCritical;
    case MessageIcon::Question:
        return QStyle::SP_MessageBoxQuestion;
    case MessageIcon::Warning:
        return QStyle::SP_MessageBoxWarning;
    case MessageIcon::Information:
        break;
    }
    // Information and any value outside the switch give the information icon.
    return QStyle::SP_MessageBoxInformation;
}

int64_t SteadyMilliseconds()
{
    // Milliseconds since the steady clock's epoch; only differences between two calls are used.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// ---------------------------------------------------------------------------
// CTaskDialog

CTaskDialog::CTaskDialog(QWidget* pParent)
    : QDialog(pParent)
{
    std::string strTitle;
    LoadAppString(IDS_APP_TITLE, strTitle);
    setWindowTitle(QString::fromStdString(strTitle));

    // The icon label stays hidden until SetMainIcon gives it a pixmap, so a dialog without an icon
    // leaves no gap.
    m_pIcon = new QLabel(this);
    m_pIcon->setVisible(false);
    m_pInstruction = new QLabel(this);
    m_pInstruction->setTextFormat(Qt::PlainText);
    m_pInstruction->setWordWrap(true);
    QFont font = m_pInstruction->font();
    // The main instruction uses 1.25 times the default font size: 9 pt becomes 11.25 pt.
    font.setPointSizeF(font.pointSizeF() * 1.25);
    m_pInstruction->setFont(font);
    m_pContent = new QLabel(this);
    m_pContent->setTextFormat(Qt::PlainText);
    m_pContent->setWordWrap(true);
    m_pExpand = new QToolButton(this);
    m_pExpand->setCheckable(true);
    m_pExpand->setAutoRaise(true);
    m_pExpand->setArrowType(Qt::RightArrow);
    m_pExpand->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_pExpand->setVisible(false);
    m_pExpanded = new QLabel(this);
    m_pExpanded->setTextFormat(Qt::PlainText);
    m_pExpanded->setWordWrap(true);
    m_pExpanded->setVisible(false);
    // The arrow and the expanded text follow the check state; the button itself only shows after
    // SetExpandedInformation.
    connect(m_pExpand, &QToolButton::toggled, this, [this](bool bOn) {
        m_pExpand->setArrowType(bOn ? Qt::DownArrow : Qt::RightArrow);
        m_pExpanded->setVisible(bOn);
    });
    m_pProgress = new QProgressBar(this);
    m_pProgress->setVisible(false);
    m_pProgress->setTextVisible(false);
    m_pButtons = new QDialogButtonBox(this);

    // Icon at the top left; texts, expander and bar stacked beside it; buttons below everything.
    auto* pTexts = new QVBoxLayout;
    pTexts->addWidget(m_pInstruction);
    pTexts->addWidget(m_pContent);
    pTexts->addWidget(m_pExpand, 0, Qt::AlignLeft);
    pTexts->addWidget(m_pExpanded);
    pTexts->addWidget(m_pProgress);
    auto* pTop = new QHBoxLayout;
    pTop->addWidget(m_pIcon, 0, Qt::AlignTop);
    pTop->addLayout(pTexts, 1);
    auto* pMain = new QVBoxLayout(this);
    pMain->addLayout(pTop);
    pMain->addWidget(m_pButtons);
}

void CTaskDialog::SetMainInstruction(const std::string& strText)
{
    m_pInstruction->setText(QString::fromStdString(strText));
}

void CTaskDialog::SetContent(const std::string& strText)
{
    m_pContent->setText(QString::fromStdString(strText));
}

void CTaskDialog::SetMainIcon(MessageIcon icon)
{
    m_pIcon->setPixmap(style()->standardIcon(IconPixmap(icon)).pixmap(kIconSize, kIconSize));
    m_pIcon->setVisible(true);
}

void CTaskDialog::AddCommonButton(int32_t nId)
{
    QPushButton* pButton = nullptr;
    switch (nId) {
    case IDOK:
        pButton = m_pButtons->addButton(QDialogButtonBox::Ok);
        break;
    case IDCANCEL:
        pButton = m_pButtons->addButton(QDialogButtonBox::Cancel);
        break;
    case IDYES:
        pButton = m_pButtons->addButton(QDialogButtonBox::Yes);
        break;
    case IDNO:
        pButton = m_pButtons->addButton(QDialogButtonBox::No);
        break;
    case IDRETRY:
        pButton = m_pButtons->addButton(QDialogButtonBox::Retry);
        break;
    case IDCLOSE:
        pButton = m_pButtons->addButton(QDialogButtonBox::Close);
        break;
    default:
        // Ids outside the six common ones add no button.
        return;
    }
    // The captured id becomes the dialog's result, so DoModal returns IDYES, IDRETRY and so on
    // directly.
    connect(pButton, &QPushButton::clicked, this, [this, nId] { EndDialog(nId); });
}

void CTaskDialog::SetExpandedInformation(const std::string& strControlText, const std::string& strText)
{
    m_pExpand->setText(QString::fromStdString(strControlText));
    m_pExpanded->setText(QString::fromStdString(strText));
    m_pExpand->setVisible(true);
}

void CTaskDialog::ShowProgressBar(bool bShow)
{
    m_pProgress->setVisible(bShow);
}

void CTaskDialog::SetProgressBarRange(int nLow, int nHigh)
{
    m_pProgress->setRange(nLow, nHigh);
}

void CTaskDialog::SetProgressBarPosition(int nPos)
{
    m_pProgress->setValue(nPos);
}

int32_t CTaskDialog::DoModal()
{
    OnDialogConstructed();
    // OnDialogConstructed may already end the dialog (a timer dialog whose thread has finished):
    // done() then leaves a result other than 0 on a hidden dialog, and exec would show it again,
    // so that result is returned at once.
    if (result() != 0 && !isVisible()) // ended before it was shown
        return result();
    return exec();
}

void CTaskDialog::EndDialog(int32_t nId)
{
    done(nId);
}

void CTaskDialog::reject()
{
    // Escape and the window's close box come through reject; mapping it to IDCANCEL keeps the
    // result a command id rather than QDialog::Rejected.
    done(IDCANCEL);
}

QString CTaskDialog::GetMainInstruction() const
{
    return m_pInstruction->text();
}

QString CTaskDialog::GetContent() const
{
    return m_pContent->text();
}

QString CTaskDialog::GetExpandedInformation() const
{
    return m_pExpanded->text();
}

int CTaskDialog::GetProgressBarPosition() const
{
    return m_pProgress->value();
}

// ---------------------------------------------------------------------------
// CTaskDialogEx

CTaskDialogEx::CTaskDialogEx(QWidget* pParent)
    : CTaskDialog(pParent)
{
    m_pContent->setTextFormat(Qt::RichText);
    m_pContent->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The label opens no link by itself, so every click goes through OnHyperlinkClicked and its
    // check.
    m_pContent->setOpenExternalLinks(false);
    connect(m_pContent, &QLabel::linkActivated, this, [this](const QString& strLink) { OnHyperlinkClicked(strLink); });
}

bool CTaskDialogEx::IsOpenableLink(const QString& strLink)
{
    const QUrl url(strLink, QUrl::StrictMode);
    const QString strScheme = url.scheme().toLower();
    if (!url.isValid())
        return false;
    if (strScheme == QLatin1String("mailto"))
        return true;
    // A mailto link is accepted as parsed; an http or https link without a host, and any other
    // scheme such as file, is refused.
    return (strScheme == QLatin1String("http") || strScheme == QLatin1String("https")) && !url.host().isEmpty();
}

void CTaskDialogEx::OnHyperlinkClicked(const QString& strLink)
{
    if (IsOpenableLink(strLink))
        QDesktopServices::openUrl(QUrl(strLink, QUrl::StrictMode));
}

// ---------------------------------------------------------------------------
// CTimerTaskDialog

CTimerTaskDialog::CTimerTaskDialog(
    uint32_t nFormatId, CTaskProgress* pProgress, CWorkerThread* pThread, QWidget* pParent, Clock clock)
    : CTaskDialog(pParent)
    , m_nFormatId(nFormatId)
    , m_pWatched(pProgress)
    , m_pThread(pThread)
    , m_clock(clock ? std::move(clock) : Clock(SteadyMilliseconds))
{
    // Every timer dialog can be cancelled and shows a bar; its range is set when it starts.
    AddCommonButton(IDCANCEL);
    ShowProgressBar(true);
    m_timer.setInterval(kTimerStepMs);
    connect(&m_timer, &QTimer::timeout, this, &CTimerTaskDialog::OnTick);
}

void CTimerTaskDialog::OnDialogConstructed()
{
    m_strLastText.clear();
    // -1 matches no percent, so the first update always sets the bar and the instruction text.
    m_nLastPercent = -1;
    SetProgressBarRange(0, 100);
    SetProgressBarPosition(m_pWatched != nullptr ? m_pWatched->m_nPercent.load() : 0);
    m_nResetTime = m_clock();
    m_timer.start();
    // A step with 0 ms skips the progress update but still checks the thread, so a thread that has
    // already finished ends the dialog before exec.
    OnTimer(0);
}

void CTimerTaskDialog::OnTick()
{
    // The elapsed time counts from the last progress update, not from the last tick.
    OnTimer(m_clock() - m_nResetTime);
}

void CTimerTaskDialog::OnTimer(int64_t nMsSinceReset)
{
    // With 100 ms ticks and a 400 ms gate, the shown progress changes about every fourth tick; the
    // count restarts only after an update.
    if (nMsSinceReset >= kUpdateMs && m_pWatched != nullptr) {
        const int32_t nPercent = m_pWatched->m_nPercent.load();
        if (nPercent != m_nLastPercent) {
            m_nLastPercent = nPercent;
            SetProgressBarPosition(nPercent);
            std::string strFormat;
            LoadAppString(m_nFormatId, strFormat);
            // The format string is loaded again on each change, and FormatPercentText puts the
            // percent into it.
            SetMainInstruction(FormatPercentText(strFormat, nPercent));
        }
        const std::string strText = m_pWatched->GetProgressText();
        if (strText != m_strLastText) {
            m_strLastText = strText;
            SetContent(strText);
        }
        m_nResetTime = m_clock();
    }
    // m_bClosed lets the end happen once; the timer is stopped so that no tick runs after
    // EndDialog.
    if (!m_bClosed && m_pThread != nullptr && m_pThread->Wait(0)) {
        m_bClosed = true;
        m_timer.stop();
        EndDialog(IDOK);
    }
}
