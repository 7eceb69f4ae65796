/*
 * Runs a batch form: widgets mirror a CBatchJob, CBatchFormLogic decides what is enabled and
 * whether a run may start, and the document runs the batch on its own thread. That thread reaches
 * the form only through a CBatchChannel, which queues log lines and holds a pending end hint.
 * While a run is active a 500 ms timer drains the channel, updates the counter, progress bar and
 * launcher entry, and on the end hint waits for the thread before the form goes idle. CBatchFrame
 * hosts the view and turns off the add and open image commands.
 */
#include "editor/ui/frames/CBatchFrame.h"

#include "common/ProgramFolders.h"
#include "editor/app/commands/CommandTable.h"
#include "editor/app/dialogs/FilePrompts.h"
#include "editor/ui/dialogs/CNamePartValidator.h"
#include "editor/ui/frames/CLauncherEntry.h"
#include "image/core/AppServices.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The form's timer while a run is active.
constexpr int kFlushMs = 500;

// The editor's desktop file, which names it to the launcher.
const QString kDesktopFile = QStringLiteral("velantrix.desktop");

// Short conversion helper; fromStdString reads the bytes as UTF-8.
QString Q(const std::string& strText)
{
    return QString::fromStdString(strText);
}

} // namespace

// Called on the batch thread through the document's sink.
void CBatchChannel::Post(int32_t nHint, const std::string& strText)
{
    // Log lines are queued in order; any other hint is the run's end.
    if (nHint == BATCH_HINT_LOG_LINE) {
        m_lines.Push(strText);
        return;
    }
    // The end is guarded because the batch thread writes it and the form's timer reads it; a later
    // end replaces one not yet taken.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nEnd = nHint;
}

// Hands out the pending end once and resets it, so 0 means no end is waiting.
int32_t CBatchChannel::TakeEnd()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int32_t nEnd = m_nEnd;
    m_nEnd = 0;
    return nEnd;
}

// Emptied before each run so lines or an end left from an earlier run are not taken as the new
// run's.
void CBatchChannel::Clear()
{
    m_lines.Clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nEnd = 0;
}

CBatchView::CBatchView(CBatchDoc* pDoc, QWidget* pParent)
    : QWidget(pParent)
    , m_pDoc(pDoc)
    , m_pChannel(std::make_shared<CBatchChannel>())
{
    setObjectName(QStringLiteral("BatchView240"));
    // The batch thread reaches the form only through the channel, which
    // outlives the form while the thread holds it.
    std::shared_ptr<CBatchChannel> pChannel = m_pChannel;
    // The sink captures a copy of the shared pointer, not this, so a post after the view is
    // destroyed still lands in a live channel.
    m_pDoc->SetSink([pChannel](int32_t nHint, const std::string& strText) { pChannel->Post(nHint, strText); });
    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(kFlushMs);
    // The timer is started only in StartBatchRun and stopped in OnRunEnded.
    connect(m_pTimer, &QTimer::timeout, this, [this] { FlushLog(); });
    m_pLauncher = std::make_unique<CLauncherEntry>(kDesktopFile, CLauncherEntry::SessionBusIfAny());
    BuildForm();
}

// The launcher shows nothing once the form is gone.
CBatchView::~CBatchView() = default;

// Replaces the entry made in the constructor, which is destroyed here.
void CBatchView::SetLauncherEntry(std::unique_ptr<CLauncherEntry> pLauncher)
{
    m_pLauncher = std::move(pLauncher);
}

void CBatchView::BuildForm()
{
    auto* pMain = new QVBoxLayout(this);
    auto* pTop = new QHBoxLayout;
    pMain->addLayout(pTop);
    auto* pLeft = new QVBoxLayout;
    pTop->addLayout(pLeft, 1);
    auto* pRight = new QVBoxLayout;
    pTop->addLayout(pRight, 1);

    // Builds the box whose id matches an entry of GetBatchCheckBoxes, binding it to that entry's
    // bool member of the job; an id not in the table adds nothing and gives null.
    auto addBox = [this](QLayout* pLayout, int32_t nId) {
        for (const SBatchCheckBox& box : GetBatchCheckBoxes()) {
            if (box.nId != nId)
                continue;
            auto* pCheck = new QCheckBox(QString::fromUtf8(box.pszText), this);
            pCheck->setObjectName(QStringLiteral("Control%1").arg(nId));
            const auto pField = box.pField;
            connect(pCheck, &QCheckBox::toggled, this, [this, pField](bool bOn) {
                // FillFormFromJob sets the boxes with m_bFilling raised, so its own toggles
                // neither write back into the job nor recompute the states per box.
                if (m_bFilling)
                    return;
                m_pDoc->GetJob()->*pField = bOn;
                ApplyDependentStates();
            });
            // Kept in m_controls for enabling and lookup, and in m_boxes for filling from the job.
            m_controls[nId] = pCheck;
            m_boxes[nId] = pCheck;
            pLayout->addWidget(pCheck);
            return pCheck;
        }
        return static_cast<QCheckBox*>(nullptr);
    };
    // Gives the widget its "Control<id>" name and registers it for ApplyDependentStates and
    // Control.
    auto name = [this](QWidget* pWidget, int32_t nId) {
        pWidget->setObjectName(QStringLiteral("Control%1").arg(nId));
        m_controls[nId] = pWidget;
    };

    // Destination folder.
    auto* pDestinationGroup = new QGroupBox(QStringLiteral("Destination folder"), this);
    auto* pDestination = new QVBoxLayout(pDestinationGroup);
    auto* pDestinationRow = new QHBoxLayout;
    m_pDestination = new QLineEdit(this);
    name(m_pDestination, IDC_BATCH_DESTINATION);
    auto* pBrowseFolder = new QToolButton(this);
    // Browse buttons are kept apart from the controls and take the enabled state of their field's
    // id.
    m_browseButtons[IDC_BATCH_DESTINATION] = pBrowseFolder;
    pBrowseFolder->setText(QStringLiteral("..."));
    pBrowseFolder->setToolTip(Q(vxbatch::kDestinationTitle));
    connect(pBrowseFolder, &QToolButton::clicked, this, [this] { OnBrowseDestination(); });
    connect(m_pDestination, &QLineEdit::textEdited, this, [this](const QString& strText) {
        if (!m_bFilling)
            m_pDoc->GetJob()->strDestination = strText.toStdString();
    });
    pDestinationRow->addWidget(m_pDestination, 1);
    pDestinationRow->addWidget(pBrowseFolder);
    pDestination->addLayout(pDestinationRow);
    addBox(pDestination, IDC_BATCH_SAME_FOLDER);
    addBox(pDestination, IDC_BATCH_REPLACE);
    auto* pSuffixRow = new QHBoxLayout;
    addBox(pSuffixRow, IDC_BATCH_ADD_SUFFIX);
    m_pSuffix = new QLineEdit(this);
    name(m_pSuffix, IDC_BATCH_SUFFIX);
    // The validator installs itself on the suffix box, which owns it.
    new CNamePartValidator(m_pSuffix);
    connect(m_pSuffix, &QLineEdit::textEdited, this, [this](const QString& strText) {
        if (!m_bFilling)
            m_pDoc->GetJob()->strSuffix = strText.toStdString();
    });
    pSuffixRow->addWidget(m_pSuffix, 1);
    pDestination->addLayout(pSuffixRow);
    addBox(pDestination, IDC_BATCH_SUBFOLDERS);
    pLeft->addWidget(pDestinationGroup);

    // Saving options.
    auto* pSavingGroup = new QGroupBox(QStringLiteral("Saving options"), this);
    auto* pSaving = new QGridLayout(pSavingGroup);
    auto* pSettingsLabel = new QLabel(Q(vxbatch::kSettingsTitle), this);
    m_pSettings = new QLineEdit(this);
    // The settings list changes only through the browse button.
    m_pSettings->setReadOnly(true);
    name(m_pSettings, IDC_BATCH_SETTINGS);
    auto* pBrowseSettings = new QToolButton(this);
    m_browseButtons[IDC_BATCH_SETTINGS] = pBrowseSettings;
    pBrowseSettings->setObjectName(QStringLiteral("BrowseSettings"));
    pBrowseSettings->setText(QStringLiteral("..."));
    pBrowseSettings->setToolTip(Q(vxbatch::kSettingsTitle));
    connect(pBrowseSettings, &QToolButton::clicked, this, [this] { OnBrowseSettings(); });
    pSaving->addWidget(pSettingsLabel, 0, 0);
    pSaving->addWidget(m_pSettings, 0, 1, 1, 2);
    pSaving->addWidget(pBrowseSettings, 0, 3);

    auto* pFormatLabel = new QLabel(QStringLiteral("Format"), this);
    name(pFormatLabel, IDC_BATCH_FORMAT_LABEL);
    m_pFormat = new QComboBox(this);
    m_pFormat->addItems({ QStringLiteral("JPEG"), QStringLiteral("TIFF-8 bit"), QStringLiteral("TIFF-16 bit") });
    name(m_pFormat, IDC_BATCH_FORMAT);
    // The combo index is stored as the format itself, so the item order must match the format
    // numbers FillFormFromJob accepts (up to BATCH_FORMAT_TIFF16); an index of -1 comes from an
    // emptied combo and is ignored.
    connect(m_pFormat, &QComboBox::currentIndexChanged, this, [this](int nIndex) {
        if (m_bFilling || nIndex < 0)
            return;
        m_pDoc->GetJob()->nFormat = nIndex;
        ApplyDependentStates();
    });
    pSaving->addWidget(pFormatLabel, 1, 0);
    pSaving->addWidget(m_pFormat, 1, 1);

    auto* pQualityLabel = new QLabel(QStringLiteral("Quality"), this);
    name(pQualityLabel, IDC_BATCH_QUALITY_LABEL);
    m_pQuality = new QSlider(Qt::Horizontal, this);
    // Same 4 to 10 range that FillFormFromJob clamps the job's quality into.
    m_pQuality->setRange(4, 10);
    m_pQuality->setTickInterval(1);
    m_pQuality->setPageStep(1);
    m_pQuality->setTickPosition(QSlider::TicksBelow);
    name(m_pQuality, IDC_BATCH_QUALITY);
    m_pQualityValue = new QLabel(QStringLiteral("0"), this);
    name(m_pQualityValue, IDC_BATCH_QUALITY_VALUE);
    connect(m_pQuality, &QSlider::valueChanged, this, [this](int nValue) {
        m_pQualityValue->setText(QString::number(nValue));
        if (!m_bFilling)
            m_pDoc->GetJob()->nQuality = nValue;
    });
    pSaving->addWidget(pQualityLabel, 2, 0);
    pSaving->addWidget(m_pQuality, 2, 1, 1, 2);
    pSaving->addWidget(m_pQualityValue, 2, 3);

    // Numbers: the typed text stays; the job gets it within its limits.
    auto* pDigits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,20}")), this);
    auto* pResizeRow = new QHBoxLayout;
    addBox(pResizeRow, IDC_BATCH_RESIZE);
    m_pLongerSide = new QLineEdit(this);
    m_pLongerSide->setValidator(pDigits);
    name(m_pLongerSide, IDC_BATCH_LONGER_SIDE);
    connect(m_pLongerSide, &QLineEdit::textEdited, this, [this](const QString& strText) {
        if (!m_bFilling)
            m_pDoc->GetJob()->nLongerSide = CBatchFormLogic::StoredLongerSide(strText.toStdString());
    });
    pResizeRow->addWidget(m_pLongerSide);
    auto* pSideLabel = new QLabel(QStringLiteral("pixels of the longer side"), this);
    name(pSideLabel, IDC_BATCH_LONGER_SIDE_LABEL);
    pResizeRow->addWidget(pSideLabel, 1);
    pSaving->addLayout(pResizeRow, 3, 0, 1, 4);

    auto* pResolutionRow = new QHBoxLayout;
    addBox(pResolutionRow, IDC_BATCH_SET_RESOLUTION);
    m_pResolution = new QLineEdit(this);
    m_pResolution->setValidator(pDigits);
    name(m_pResolution, IDC_BATCH_RESOLUTION);
    connect(m_pResolution, &QLineEdit::textEdited, this, [this](const QString& strText) {
        if (!m_bFilling)
            m_pDoc->GetJob()->nResolution = CBatchFormLogic::StoredResolution(strText.toStdString());
    });
    pResolutionRow->addWidget(m_pResolution);
    pResolutionRow->addStretch(1);
    pSaving->addLayout(pResolutionRow, 4, 0, 1, 4);
    auto* pSavingBoxes = new QHBoxLayout;
    addBox(pSavingBoxes, IDC_BATCH_SRGB);
    addBox(pSavingBoxes, IDC_BATCH_EXIF);
    pSaving->addLayout(pSavingBoxes, 5, 0, 1, 4);
    pLeft->addWidget(pSavingGroup);
    pLeft->addStretch(1);

    // Image parameters.
    auto* pImageGroup = new QGroupBox(QStringLiteral("Image parameters"), this);
    auto* pImage = new QGridLayout(pImageGroup);
    // Laid out two per row in table order: index 4 goes to row 2, column 0, index 5 to row 2,
    // column 1.
    const int32_t imageBoxes[] = { IDC_BATCH_NOISE_REDUCTION, IDC_BATCH_ALIGN, IDC_BATCH_DEGHOST, IDC_BATCH_CHROMATIC,
        IDC_BATCH_PANORAMA, IDC_BATCH_AUTO_EXPOSURE, IDC_BATCH_BRACKET_PLUS2, IDC_BATCH_BRACKET_MINUS2 };
    int nRow = 0;
    for (int32_t nId : imageBoxes) {
        auto* pCell = new QHBoxLayout;
        addBox(pCell, nId);
        pImage->addLayout(pCell, nRow / 2, nRow % 2);
        ++nRow;
    }
    pRight->addWidget(pImageGroup);
    auto* pAbortRow = new QHBoxLayout;
    addBox(pAbortRow, IDC_BATCH_ABORT_ON_ERROR);
    pRight->addLayout(pAbortRow);

    // Progress.
    auto* pProgressGroup = new QGroupBox(QStringLiteral("Progress"), this);
    auto* pProgress = new QVBoxLayout(pProgressGroup);
    m_pLog = new QListWidget(this);
    name(m_pLog, IDC_BATCH_LOG);
    m_pLog->setMinimumHeight(160);
    pProgress->addWidget(m_pLog, 1);
    auto* pCounterRow = new QHBoxLayout;
    pCounterRow->addWidget(new QLabel(QStringLiteral("Processing"), this));
    m_pCounter = new QLabel(QStringLiteral("0/0"), this);
    name(m_pCounter, IDC_BATCH_COUNTER);
    pCounterRow->addWidget(m_pCounter);
    m_pProgress = new QProgressBar(this);
    name(m_pProgress, IDC_BATCH_PROGRESS);
    pCounterRow->addWidget(m_pProgress, 1);
    pProgress->addLayout(pCounterRow);
    pRight->addWidget(pProgressGroup, 1);

    auto* pButtons = new QHBoxLayout;
    pButtons->addStretch(1);
    m_pProcess = new QPushButton(Q(CBatchFormLogic::ProcessButtonText(true)), this);
    m_pProcess->setDefault(true);
    name(m_pProcess, IDC_BATCH_PROCESS);
    connect(m_pProcess, &QPushButton::clicked, this, [this] { OnProcessOrAbort(); });
    m_pExit = new QPushButton(QStringLiteral("Exit"), this);
    name(m_pExit, IDC_BATCH_EXIT);
    connect(m_pExit, &QPushButton::clicked, this, [this] { OnExit(); });
    pButtons->addWidget(m_pProcess);
    pButtons->addWidget(m_pExit);
    pMain->addLayout(pButtons);
}

// Null for an id that was never registered, so callers must check it.
QWidget* CBatchView::Control(int32_t nId) const
{
    const auto it = m_controls.find(nId);
    return it != m_controls.end() ? it->second : nullptr;
}

// The box shows only the first file; the whole list stays in m_settingsFiles until a run or exit
// copies it into the job.
void CBatchView::SetSettingsFiles(const std::vector<std::string>& files)
{
    m_settingsFiles = files;
    m_pSettings->setText(files.empty() ? QString() : Q(files.front()));
}

void CBatchView::FillFormFromJob()
{
    CBatchJob& job = *m_pDoc->GetJob();
    // Raised so the signals of the setters below do not write back into the job.
    m_bFilling = true;
    m_pDestination->setText(Q(job.strDestination));
    // A job with no settings files leaves the form's current list as it is.
    if (!job.settingsFiles.empty())
        SetSettingsFiles(job.settingsFiles);
    m_pSuffix->setText(Q(job.strSuffix));
    for (const SBatchCheckBox& box : GetBatchCheckBoxes())
        m_boxes[box.nId]->setChecked(job.*box.pField);
    m_pQuality->setValue(std::clamp(job.nQuality, 4, 10));
    // An out-of-range format is reset in the job itself, so the job and the combo agree.
    if (job.nFormat < 0 || job.nFormat > BATCH_FORMAT_TIFF16)
        job.nFormat = BATCH_FORMAT_JPEG;
    m_pFormat->setCurrentIndex(job.nFormat);
    // Set here as well, because setValue emits no valueChanged when the value does not change.
    m_pQualityValue->setText(QString::number(m_pQuality->value()));
    m_pLongerSide->setText(QString::number(job.nLongerSide));
    m_pResolution->setText(QString::number(job.nResolution));
    m_bFilling = false;
    ApplyDependentStates();
    // The total is the number of sets in the job, which also becomes the progress range.
    m_nTotal = job.setSizes.size();
    m_pProgress->setRange(0, static_cast<int>(m_nTotal));
    // Enabled first; SetProcessButton may still disable it when the job cannot be processed.
    m_pProcess->setEnabled(true);
    SetProcessButton(true);
    UpdateCounter();
}

// Each registered control and browse button is enabled by CBatchFormLogic from the job and whether
// a run is active.
void CBatchView::ApplyDependentStates()
{
    const CBatchJob& job = *m_pDoc->GetJob();
    for (const auto& [nId, pWidget] : m_controls)
        pWidget->setEnabled(CBatchFormLogic::IsControlEnabled(nId, job, m_bRunning));
    // A browse button goes with its field.
    for (const auto& [nId, pButton] : m_browseButtons)
        pButton->setEnabled(CBatchFormLogic::IsControlEnabled(nId, job, m_bRunning));
}

// Only ever disables; enabling is left to FillFormFromJob and OnRunEnded.
void CBatchView::SetProcessButton(bool bIdle)
{
    m_pProcess->setText(Q(CBatchFormLogic::ProcessButtonText(bIdle)));
    if (!CBatchFormLogic::IsProcessButtonEnabled(*m_pDoc->GetJob()))
        m_pProcess->setEnabled(false);
}

// bEnable false marks a run as active; going idle reads the combo's format back into the job.
void CBatchView::EnableForm(bool bEnable)
{
    m_bRunning = !bEnable;
    if (bEnable && m_pFormat->currentIndex() >= 0)
        m_pDoc->GetJob()->nFormat = m_pFormat->currentIndex();
    ApplyDependentStates();
    SetProcessButton(bEnable);
}

void CBatchView::OnProcessOrAbort()
{
    // When SaveModified fails, nothing happens: neither an abort nor a start.
    if (!m_pDoc->SaveModified())
        return;
    // Either flag counts as running, so the click aborts even if the form and the document
    // disagree.
    if (m_bRunning || m_pDoc->IsRunning()) {
        // The run winds down by itself: the form is idle again at once,
        // the timer brings its last lines, and the button waits for its
        // end.
        m_pDoc->StopBatch();
        FlushLog();
        EnableForm(true);
        // Stays disabled until OnRunEnded has seen the thread end.
        m_pProcess->setEnabled(false);
        m_pLauncher->SetProgress(CLauncherEntry::EState::None);
        QApplication::beep();
        return;
    }
    CBatchJob& job = *m_pDoc->GetJob();
    // The box's text at click time is what the checks and the job get.
    const std::string strDestination = m_pDestination->text().toStdString();
    job.strDestination = strDestination;
    std::string strMessage;
    int32_t nFocus = 0;
    // On failure CheckStart gives the message and the id of the field to focus; an id with no
    // control leaves the focus where it is.
    if (!CBatchFormLogic::CheckStart(job, strDestination, m_settingsFiles, strMessage, nFocus)) {
        ShowMessageBox(strMessage, MB_OK | MB_ICONWARNING);
        if (QWidget* pField = Control(nFocus))
            pField->setFocus();
        return;
    }
    // Any answer but Yes cancels the start.
    if (CBatchFormLogic::WarnsOfSameNames(job)
        && ShowMessageBox(vxbatch::kSameNamesWarning, MB_YESNO | MB_ICONWARNING) != IDYES)
        return;
    // The settings list reaches the job only once the start is confirmed.
    job.settingsFiles = m_settingsFiles;
    EnableForm(false);
    StartBatchRun();
}

void CBatchView::StartBatchRun()
{
    // Any earlier run is stopped and the channel cleared first, so its end cannot be taken as this
    // run's.
    m_pDoc->StopBatch();
    m_pChannel->Clear();
    m_pLog->clear();
    m_pLog->addItem(Q(std::string("-> ") + vxbatch::kProcessingStarted));
    m_nTotal = m_pDoc->GetJob()->setSizes.size();
    m_pProgress->setRange(0, static_cast<int>(m_nTotal));
    // If the run does not start, the form goes idle again and the timer never starts.
    if (!m_pDoc->StartBatch()) {
        EnableForm(true);
        return;
    }
    m_pLauncher->SetProgress(CLauncherEntry::EState::Normal, 0, m_nTotal);
    UpdateCounter();
    m_pTimer->start();
}

void CBatchView::FlushLog()
{
    // The end is taken before the lines: the thread posts its last lines
    // before its end, so they are all among those taken here, and none is
    // left in the queue once the timer stops.
    const int32_t nEnd = m_pChannel->TakeEnd();
    const std::vector<std::string> lines = m_pChannel->TakeLines();
    // Lines are added in the order the thread posted them.
    for (const std::string& strLine : lines)
        m_pLog->addItem(Q(strLine));
    if (!lines.empty())
        m_pLog->scrollToBottom();
    UpdateCounter();
    // The end is handled only after its last lines are shown.
    if (nEnd != 0)
        OnRunEnded(nEnd);
}

void CBatchView::OnRunEnded(int32_t nHint)
{
    // The end notice is the thread's last act: it is let go at once, and
    // the sets it left undone are the job's again.
    if (!m_pDoc->WaitForEnd(1000)) {
        // Not ended yet (a busy machine): the next tick looks again.
        m_pChannel->Post(nHint, std::string());
        return;
    }
    // The timer stops only once the thread has ended, so a re-posted end keeps the polling going.
    m_pTimer->stop();
    // Read before EnableForm clears it: after an abort from the button the form is already idle,
    // so the end does not beep a second time.
    const bool bWasRunning = m_bRunning;
    EnableForm(true);
    // Re-enables the button that the abort disabled, if the job still allows processing.
    m_pProcess->setEnabled(CBatchFormLogic::IsProcessButtonEnabled(*m_pDoc->GetJob()));
    UpdateCounter();
    // Sets that failed mark the run as one with errors, as an abort does.
    const bool bErrors = nHint == BATCH_HINT_ABORTED || (nHint == BATCH_HINT_DONE && m_pDoc->GetSetsFailed() != 0);
    m_pLauncher->SetProgress(bErrors ? CLauncherEntry::EState::Error : CLauncherEntry::EState::None);
    if (bWasRunning)
        QApplication::beep();
    // Tells listeners how the run ended, after the form is idle.
    emit runEnded(nHint);
}

// While running, the sets left come from the document, otherwise from the job; done is the total
// minus that, floored at 0. With 10 sets and 3 left the counter shows 7 done; with more left than
// the total, 0.
void CBatchView::UpdateCounter()
{
    const size_t nLeft = m_pDoc->IsRunning() ? m_pDoc->GetSetsLeft() : m_pDoc->GetJob()->setSizes.size();
    m_pCounter->setText(Q(CBatchFormLogic::CounterText(m_nTotal, nLeft)));
    const size_t nDone = m_nTotal >= nLeft ? m_nTotal - nLeft : 0;
    m_pProgress->setValue(static_cast<int>(nDone));
    // Only while the run goes on: a run that has just ended gives its sets
    // back to the job before the form has taken its end.
    if (m_bRunning && m_pDoc->IsRunning())
        m_pLauncher->SetProgress(CLauncherEntry::EState::Normal, nDone, m_nTotal);
}

// Opens at the box's current text; a cancel, which gives an empty string, changes nothing.
void CBatchView::OnBrowseDestination()
{
    const QString strFolder
        = QFileDialog::getExistingDirectory(this, Q(vxbatch::kDestinationTitle), m_pDestination->text());
    if (strFolder.isEmpty())
        return;
    m_pDestination->setText(strFolder);
    // setText emits no textEdited, so the job is set here directly.
    m_pDoc->GetJob()->strDestination = strFolder.toStdString();
}

void CBatchView::OnBrowseSettings()
{
    SFilePrompt prompt;
    prompt.bMultiple = true;
    prompt.strTitle = vxbatch::kSettingsTitle;
    prompt.filters.push_back(CBatchFormLogic::SettingsFilter());
    std::string strMask;
    // The file prompt opens in the folder GetPresetFolder fills.
    GetPresetFolder(3, prompt.initialFolder, strMask);
    std::vector<std::filesystem::path> paths;
    // A cancel or an empty choice keeps the current list.
    if (!PromptForFiles(prompt, paths) || paths.empty())
        return;
    std::vector<std::string> files;
    for (const auto& path : paths)
        files.push_back(path.string());
    SetSettingsFiles(files);
}

// The form's settings list and destination go into the job before SaveModified, and exitRequested
// is emitted only when it succeeds.
void CBatchView::OnExit()
{
    CBatchJob& job = *m_pDoc->GetJob();
    job.settingsFiles = m_settingsFiles;
    job.strDestination = m_pDestination->text().toStdString();
    if (m_pDoc->SaveModified())
        emit exitRequested();
}

CBatchFrame::CBatchFrame(CBatchDoc* pDoc, QWidget* pParent)
    : CEditorFrame(IDR_BATCH_FRAME, pDoc, pParent)
    , m_pView(new CBatchView(pDoc, this))
{
    setWindowTitle(Q(vxbatch::kFormTitle));
    setCentralWidget(m_pView);
}

int32_t CBatchFrame::GetMenuId() const
{
    // The frame uses the main frame's menu.
    return IDR_MAINFRAME;
}

bool CBatchFrame::OnUpdateCommand(CCmdUI& ui)
{
    // Adding and opening images is greyed out here; other commands go to the base frame.
    if (ui.GetId() == ID_ADD_IMAGES || ui.GetId() == ID_OPEN_IMAGES) {
        ui.Enable(false);
        return true;
    }
    return CEditorFrame::OnUpdateCommand(ui);
}

bool CBatchFrame::OnCommand(int32_t nId)
{
    // The same two commands are taken as handled and do nothing, so the base frame never sees
    // them.
    if (nId == ID_ADD_IMAGES || nId == ID_OPEN_IMAGES)
        return true;
    return CEditorFrame::OnCommand(nId);
}
