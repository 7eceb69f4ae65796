/*
 * Shows one task's image in an editor frame through a child image window that does the drawing and
 * the tools, and answers the view's commands and their menu states. CAImageView chooses between
 * the processed image and the source, which is the rotate task's preview. It keeps the fit and
 * split flags per frame id in the profile, and it builds the clipboard copy. CFilesView adds the
 * crop, white point, RGB and HSL point tools and the status text for them. It also joins and
 * leaves the document's view list. Posted messages reach HandleMessage through a message target
 * that the destructors reset first, so nothing queued arrives while the view is being torn down.
 */
#include "editor/ui/views/CAImageView.h"

#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/views/ClipboardImage.h"
#include "editor/app/views/ImageViewStatus.h"
#include "editor/ui/frames/CEditorFrame.h"
#include "editor/ui/panel/TaskPanelRows.h"
#include "editor/ui/views/CAImageWnd.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QMimeData>
#include <QMouseEvent>
#include <QResizeEvent>

#include <algorithm>
#include <string>

namespace {

constexpr const char* kSection = "Settings";

std::string ViewEntry(int32_t nFrameId)
{
    // Each frame id has its own entry in the "Settings" section; frame id 3, for example, reads
    // and writes "View3".
    return "View" + std::to_string(nFrameId);
}

// The clipboard's copy of the image: the bitmap block, offered as a BMP
// file and as a PNG (made on the first request and kept).
class CClipboardImageData : public QMimeData {
public:
    explicit CClipboardImageData(std::vector<uint8_t> dib)
        : m_dib(std::move(dib))
    {
    }

    QStringList formats() const override { return { QStringLiteral("image/png"), QStringLiteral("image/bmp") }; }
    bool hasFormat(const QString& strType) const override { return formats().contains(strType); }

protected:
    // The PNG is converted on its first request and kept in the mutable m_png, because this method
    // is const. If the conversion gives nothing, the next request tries again. The BMP file is
    // rebuilt on every request, and any other type gets an empty variant.
    QVariant retrieveData(const QString& strType, QMetaType /*type*/) const override
    {
        if (strType == QLatin1String("image/png")) {
            if (m_png.isEmpty()) {
                const std::vector<uint8_t> png = ClipboardDibToPng(m_dib);
                m_png = QByteArray(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size()));
            }
            return m_png;
        }
        if (strType == QLatin1String("image/bmp")) {
            const std::vector<uint8_t> bmp = ClipboardDibToBmpFile(m_dib);
            return QByteArray(reinterpret_cast<const char*>(bmp.data()), static_cast<qsizetype>(bmp.size()));
        }
        return {};
    }

private:
    std::vector<uint8_t> m_dib;
    mutable QByteArray m_png;
};

// Counts any image, PNG or BMP on the clipboard. This is what enables Clear Clipboard.
bool ClipboardOffersImage()
{
    const QMimeData* pData = QApplication::clipboard()->mimeData();
    return pData != nullptr
        && (pData->hasImage() || pData->hasFormat(QStringLiteral("image/png"))
            || pData->hasFormat(QStringLiteral("image/bmp")));
}

} // namespace

// ---------------------------------------------------------------------------
// CAImageView

CAImageView::CAImageView(CEditorFrame* pFrame, int32_t nFrameId, QWidget* pParent)
    : QWidget(pParent)
    , m_pFrame(pFrame)
    , m_nFrameId(nFrameId)
{
    // Strong focus lets the view take keys by click or Tab; focusInEvent then hands the focus on
    // to the image window.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Posted messages run HandleMessage on the window thread until m_pMessages is reset in the
    // destructor.
    m_pMessages = std::make_unique<CWindowMessageTarget>([this](const SPostedMessage& m) { HandleMessage(m); });
    m_pImageWnd = new CAImageBackgroundWnd(this);
    m_pImageWnd->setGeometry(rect());
    connect(m_pImageWnd, &CAImageWnd::previewUpdated, this, [this](int nCode) { OnPreviewUpdated(nCode); });
    connect(m_pImageWnd, &CAImageWnd::leftButtonUp, this,
        [this](QPoint pos, Qt::KeyboardModifiers modifiers) { OnImageLButtonUp(pos, modifiers); });

    // The stored value packs both flags: bit 0 is fit and bit 1 is split. Split on with fit off
    // gives 2, and both on give 3. The default is built from the flags as they stand now.
    const int32_t nDefault = (m_bSplit ? 2 : 0) + (m_pImageWnd->IsFit() ? 1 : 0);
    // Without a profile, the current flags are kept.
    const int32_t nStored = theApp.pProfile != nullptr
        ? theApp.pProfile->GetProfileInt(kSection, ViewEntry(m_nFrameId), nDefault)
        : nDefault;
    m_pImageWnd->SetFit((nStored & 1) != 0);
    m_bSplit = (nStored & 2) != 0;
}

CAImageView::~CAImageView()
{
    // Nothing queued reaches the view any more.
    m_pMessages.reset();
    // Writes back the same packing that the constructor reads, so the next view with this frame id
    // starts the same way.
    if (theApp.pProfile != nullptr)
        theApp.pProfile->WriteProfileInt(
            kSection, ViewEntry(m_nFrameId), (m_bSplit ? 2 : 0) + (m_pImageWnd->IsFit() ? 1 : 0));
}

bool CAImageView::IsCreated() const
{
    return m_pImageWnd != nullptr && m_pImageWnd->IsCreated();
}

void CAImageView::SetDocument(CVelantrixDoc* pDoc)
{
    m_pDoc = pDoc;
    m_pImageWnd->SetDocument(pDoc);
}

int32_t CAImageView::GetCommandKey() const
{
    // While the processed image is shown the key is -1; otherwise it is the view's own key. Save,
    // Save As and Copy all act on the output for this key.
    return m_bProcessed ? -1 : GetViewKey();
}

bool CAImageView::IsProcessingRunning() const
{
    if (m_pDoc == nullptr)
        return false;
    CWorkerThread* pThread = m_pDoc->m_tasks.GetProcessingThread();
    // A pass counts as running only while a processing thread exists and has not ended.
    return pThread != nullptr && !pThread->HasEnded();
}

CTask* CAImageView::FindRotateTask() const
{
    // Walks back from the view's task, including that task itself, through m_pPrev, and stops at
    // the first rotate task it meets.
    for (CTask* p = m_pTask; p != nullptr; p = p->m_pPrev)
        if (p->m_nKind == TASK_KIND_ROTATE)
            return p;
    return nullptr;
}

CAImage* CAImageView::GetSourceImage() const
{
    CTask* pRotate = FindRotateTask();
    // A stale image is rendered by the window when it paints.
    return pRotate != nullptr ? pRotate->GetPreviewImage(false, true) : nullptr;
}

void CAImageView::ShowImages(CAImage* pImage, CAImage* pSecond, bool bSplit)
{
    // The second image is passed only for a split; without a split the window gets null.
    m_pImageWnd->SetImage(pImage, bSplit ? pSecond : nullptr, bSplit);
    if (m_pFrame != nullptr)
        m_pFrame->UpdateFrameImage(pImage, m_pTask);
}

void CAImageView::ShowImage()
{
    if (m_pTask == nullptr) {
        ShowImages(nullptr, nullptr, false);
        return;
    }
    // Without the processed flag the view shows what the right button shows:
    // the rotate task's own image (the view's task's own when there is no
    // rotate task).
    CAImage* pImage = m_bProcessed ? m_pTask->GetPreviewImage(true, true) : GetSourceImage();
    if (!m_bProcessed && FindRotateTask() == nullptr)
        pImage = m_pTask->GetPreviewImage(false, true);
    // In a split the source image is always the second half, whatever the first half shows.
    ShowImages(pImage, m_bSplit ? GetSourceImage() : nullptr, m_bSplit);
}

void CAImageView::OnPreviewUpdated(int nCode)
{
    // Code 0 only refreshes, and only while the processed image is shown. Codes 2 and 3 switch
    // between processed and source unless a split is shown, and every other code is ignored. For
    // example, with processed off, code 2 turns it on and calls ShowImage.
    if (nCode == 0) {
        if (m_bProcessed)
            ShowImage();
        return;
    }
    if (nCode != 2 && nCode != 3)
        return;
    if (m_bSplit)
        return;
    m_bProcessed = !m_bProcessed;
    if (m_bProcessed)
        ShowImage();
    else
        ShowImages(GetSourceImage(), nullptr, false);
}

void CAImageView::OnViewShowProcessed()
{
    // The window is redrawn only when the crop tool was in force, since leaving it takes its
    // corners off the image.
    const bool bCrop = GetTool() == IMAGE_TOOL_CROP;
    SetTool(IMAGE_TOOL_NONE);
    if (bCrop)
        m_pImageWnd->update();
}

void CAImageView::HandleMessage(const SPostedMessage& message)
{
    // Any other message is dropped.
    if (message.nMsg == WM_TASK_PREVIEW_UPDATED)
        OnPreviewUpdated(static_cast<int>(message.wParam));
    else if (message.nMsg == WM_VIEW_SHOW_PROCESSED)
        OnViewShowProcessed();
}

void CAImageView::SetTool(int nTool)
{
    m_pImageWnd->SetTool(nTool);
}

int CAImageView::GetTool() const
{
    return m_pImageWnd->GetTool();
}

void CAImageView::ToggleSplit()
{
    m_bSplit = !m_bSplit;
    // Crop is not offered during a split (see CFilesView::OnUpdateCommand), so turning the split
    // on also turns the crop tool off.
    if (m_bSplit) {
        if (GetTool() == IMAGE_TOOL_CROP)
            SetTool(IMAGE_TOOL_NONE);
    } else if (m_bProcessed) {
        // The rotate task's image was shown only for the split.
        CTask* pRotate = FindRotateTask();
        if (pRotate != nullptr && pRotate != m_pTask)
            pRotate->DropPreviewImage();
    }
    ShowImage();
}

void CAImageView::CopyToClipboard()
{
    if (m_pDoc == nullptr)
        return;
    const int32_t nKey = GetCommandKey();
    // Without output for the key, the command does nothing more than refuse, and it does not
    // refuse while a pass is active.
    if (!m_pDoc->HasTaskOutput(nKey)) {
        // While a pass runs the command only waits for it to end.
        if (!m_pDoc->m_tasks.IsPassActive())
            m_pDoc->RefuseWithoutOutput();
        return;
    }
    CTask* pFirst = m_pDoc->m_tasks.GetHead();
    CAImage* pImage = m_pDoc->FindTaskOutput(nKey);
    CAImage* pFirstOutput = pFirst != nullptr ? pFirst->GetOutputImage() : nullptr;

    CColorProfile profile;
    // The colour profile is taken from the first task's output. When that output is not the copied
    // image, it is locked on its own. If it cannot be locked, or its profile data is refused,
    // nothing is copied.
    if (pFirstOutput != nullptr && pFirstOutput != pImage) {
        SImageLock* pLock = TryLockImage(pFirstOutput);
        if (pLock == nullptr)
            return;
        CImageLockGuard guard(pLock);
        if (!pFirstOutput->m_profile.IsEmpty()
            && !profile.SetData(pFirstOutput->m_profile.GetData(), pFirstOutput->m_profile.GetSize()))
            return;
    }
    std::vector<uint8_t> dib;
    {
        SImageLock* pLock = TryLockImage(pImage);
        if (pLock == nullptr)
            return;
        CImageLockGuard guard(pLock);
        // When the copied image is the first task's output, its profile is read here under the
        // same lock that guards the copy.
        if (pFirstOutput == pImage && !pImage->m_profile.IsEmpty()
            && !profile.SetData(pImage->m_profile.GetData(), pImage->m_profile.GetSize()))
            return;
        dib = BuildClipboardDib(*pImage, &profile);
    }
    // An empty bitmap block leaves the clipboard as it was.
    if (dib.empty())
        return;
    // The clipboard takes ownership of the mime data.
    QApplication::clipboard()->setMimeData(new CClipboardImageData(std::move(dib)));
}

bool CAImageView::OnCommand(int32_t nId)
{
    switch (nId) {
    case ID_VIEW_FIT:
        m_pImageWnd->SetFit(!m_pImageWnd->IsFit());
        m_pImageWnd->update();
        return true;
    case ID_VIEW_ACTUAL_PIXELS:
        // Actual pixels sets the fixed zoom step and clears fit, so the check in OnUpdateCommand
        // can follow it.
        m_pImageWnd->SetZoomStep(kZoomStepActual);
        m_pImageWnd->SetFit(false);
        m_pImageWnd->update();
        return true;
    case ID_VIEW_CENTER:
        m_pImageWnd->SetPan(QPointF(0, 0));
        m_pImageWnd->update();
        return true;
    case ID_VIEW_ZOOM_IN:
    case ID_VIEW_ZOOM_OUT:
        // The window is repainted only when StepZoom reports that the zoom changed, for example
        // not at the end of the zoom range.
        if (m_pImageWnd->StepZoom(nId == ID_VIEW_ZOOM_IN ? 1 : -1))
            m_pImageWnd->update();
        return true;
    case ID_SAVE_IMAGE:
    case ID_SAVE_IMAGE_AS:
        if (m_pDoc != nullptr)
            m_pDoc->SaveImage(GetCommandKey(), nId == ID_SAVE_IMAGE_AS);
        return true;
    case ID_COPY_TO_CLIPBOARD:
        CopyToClipboard();
        return true;
    case ID_CLEAR_CLIPBOARD:
        QApplication::clipboard()->clear();
        return true;
    case ID_SHOW_PROCESSED:
        m_bProcessed = !m_bProcessed;
        ShowImage();
        return true;
    case ID_SOURCE_PREVIEW:
        ToggleSplit();
        return true;
    case ID_CROP_RESET:
    case ID_CROP_APPLY: {
        // Reset passes default corners and Apply passes the window's four corners. In both cases
        // the window's corners are reset and the crop goes to the document.
        CScreenPoint corners[4];
        if (nId == ID_CROP_APPLY)
            for (int i = 0; i < 4; ++i)
                corners[i] = ToCScreenPoint(m_pImageWnd->GetCorner(i));
        m_pImageWnd->ResetCorners();
        if (m_pDoc != nullptr)
            m_pDoc->SetCrop(false, corners);
        m_pImageWnd->update();
        return true;
    }
    default:
        return false;
    }
}

// Returns true for the ids the view handles, and false so that others can answer the rest.
bool CAImageView::OnUpdateCommand(CCmdUI& ui)
{
    switch (ui.GetId()) {
    case ID_VIEW_FIT:
        ui.SetCheck(m_pImageWnd->IsFit() ? 1 : 0);
        return true;
    case ID_VIEW_ACTUAL_PIXELS:
        ui.SetCheck(m_pImageWnd->GetZoomStep() == 9 && !m_pImageWnd->IsFit() ? 1 : 0);
        return true;
    case ID_VIEW_CENTER:
    case ID_VIEW_ZOOM_IN:
    case ID_VIEW_ZOOM_OUT:
    case ID_CROP_RESET:
    case ID_CROP_APPLY:
        ui.Enable();
        return true;
    case ID_SAVE_IMAGE:
    case ID_SAVE_IMAGE_AS:
    case ID_COPY_TO_CLIPBOARD:
        // Save, Save As and Copy are enabled only when the document has output for the current
        // command key.
        ui.Enable(m_pDoc != nullptr && m_pDoc->HasTaskOutput(GetCommandKey()));
        return true;
    case ID_CLEAR_CLIPBOARD:
        ui.Enable(ClipboardOffersImage());
        return true;
    case ID_SHOW_PROCESSED:
        // Both image switches are greyed out while the processing thread runs, and the source
        // preview also needs a source to be available.
        ui.Enable(!IsProcessingRunning());
        ui.SetCheck(m_bProcessed ? 1 : 0);
        return true;
    case ID_SOURCE_PREVIEW:
        ui.Enable(m_bSourceAvailable && !IsProcessingRunning());
        ui.SetCheck(m_bSplit ? 1 : 0);
        return true;
    case IDC_NAVIGATOR:
        // The navigator and the zoom slider are not enabled here but brought into line with the
        // image window on each update pass.
        if (m_pFrame != nullptr && m_pFrame->m_pNavigator != nullptr)
            m_pFrame->m_pNavigator->SetVisibleRect(m_pImageWnd->GetVisibleRect());
        return true;
    case IDC_ZOOM_SLIDER:
        if (auto* pFiles = dynamic_cast<CFilesFrame*>(m_pFrame); pFiles != nullptr && pFiles->m_pZoomSlider != nullptr)
            pFiles->m_pZoomSlider->SetPos(m_pImageWnd->GetShownZoomStep());
        return true;
    default:
        return false;
    }
}

void CAImageView::resizeEvent(QResizeEvent* pEvent)
{
    // The image window always fills the whole view.
    m_pImageWnd->setGeometry(0, 0, pEvent->size().width(), pEvent->size().height());
}

void CAImageView::focusInEvent(QFocusEvent* /*pEvent*/)
{
    m_pImageWnd->setFocus();
}

void CAImageView::mousePressEvent(QMouseEvent* pEvent)
{
    // A right button press first goes through the subclass hook, then through the base handling.
    if (pEvent->button() == Qt::RightButton)
        OnViewRButtonDown();
    QWidget::mousePressEvent(pEvent);
}

// ---------------------------------------------------------------------------
// CFilesView

CFilesView::CFilesView(CEditorFrame* pFrame, QWidget* pParent)
    : CAImageView(pFrame, pFrame != nullptr ? pFrame->GetFrameId() : kTaskViewKey, pParent)
{
    // Messages for the image window only repaint it.
    m_pImageWndMessages = std::make_unique<CWindowMessageTarget>([this](const SPostedMessage&) {
        if (GetImageWnd() != nullptr)
            GetImageWnd()->update();
    });
    // A white point picked while the tool moves is applied without an undo entry; the final pick
    // in OnImageLButtonUp makes the entry.
    GetImageWnd()->m_pfnPickWhitePoint = [this](QPoint pt, int nSlot) {
        if (GetDocument() != nullptr)
            GetDocument()->PickWhitePoint(pt.x(), pt.y(), UNDO_MODE_NONE, nSlot);
    };
}

CFilesView::~CFilesView()
{
    m_pImageWndMessages.reset();
    CVelantrixDoc* pDoc = GetDocument();
    if (pDoc == nullptr)
        return;
    // The processing thread posts to this view through its tasks: the pass
    // ends (the document is closing) before they let go of the view.
    if (IsProcessingRunning())
        pDoc->StopProcessing();
    // Each task that still posts to this view has its view cleared before the view leaves the
    // document.
    for (CTask* pTask : pDoc->m_tasks.GetTasks())
        if (pTask->m_pView == static_cast<IMessageTarget*>(this))
            pDoc->m_tasks.SetTaskView(pTask, nullptr);
    pDoc->RemoveView(this);
}

void CFilesView::AttachDocument(CVelantrixDoc* pDoc)
{
    // The view leaves its previous document before joining the new one; null only detaches it.
    if (GetDocument() != nullptr)
        GetDocument()->RemoveView(this);
    SetDocument(pDoc);
    if (pDoc != nullptr)
        pDoc->AddView(this);
}

void CFilesView::OnUpdate(CDocument* /*pSender*/, int64_t /*nHint*/)
{
    GetImageWnd()->update();
}

int32_t CFilesView::GetFrameKey() const
{
    return GetFrameId();
}

IPreviewWindowHost* CFilesView::FindFrameWindow(int32_t nId)
{
    // Searches every descendant of the frame, or of the top-level window when there is no frame,
    // and returns the first one whose controlId property equals nId and which is a preview host.
    QWidget* pRoot = GetFrame() != nullptr ? static_cast<QWidget*>(GetFrame()) : window();
    for (QWidget* pChild : pRoot->findChildren<QWidget*>()) {
        const QVariant id = pChild->property("controlId");
        if (id.isValid() && id.toInt() == nId)
            if (auto* pHost = dynamic_cast<IPreviewWindowHost*>(pChild))
                return pHost;
    }
    return nullptr;
}

void CFilesView::SetSourceAvailable(bool bAvailable)
{
    // Reached from the document on the window thread.
    CAImageView::SetSourceAvailableFlag(bAvailable);
}

bool CFilesView::PostMessage(const SPostedMessage& message)
{
    // Returns false when there is no message target or the post fails.
    return GetMessageTarget() != nullptr && GetMessageTarget()->PostMessage(message);
}

bool CFilesView::HasSourceImages() const
{
    CVelantrixDoc* pDoc = GetDocument();
    if (pDoc == nullptr)
        return false;
    // The strip's row count is used when there is a strip; otherwise the load task's items are
    // read under its mutex.
    if (pDoc->m_pStrip != nullptr)
        return pDoc->m_pStrip->GetItemCount() > 0;
    std::lock_guard<std::recursive_mutex> lock(pDoc->m_taskLoad.m_mutex);
    const auto* pParams = static_cast<const CTaskParamsLoad*>(pDoc->m_taskLoad.m_pParams.get());
    return pParams != nullptr && !pParams->m_items.empty();
}

void CFilesView::RestoreSavedColor(int32_t nSlot)
{
    CVelantrixDoc* pDoc = GetDocument();
    if (pDoc == nullptr)
        return;
    // Writes the three saved bytes back into the neutral colour for slot 0, or into the highlight
    // colour for any other slot.
    pDoc->EditParams<CTaskParamsWhiteBalance>(&pDoc->m_taskWhiteBalance, [&](CTaskParamsWhiteBalance& p) {
        uint8_t* pColor = nSlot == 0 ? p.m_NeutralColor : p.m_HighlightNeutralColor;
        std::copy(m_savedColor, m_savedColor + 3, pColor);
    });
}

// Acts only while a white point tool is in force. It puts back the colour saved when the pick
// began, restarts processing from the white balance task, and drops the tool. It returns whether
// there was a pick to cancel.
bool CFilesView::CancelWhitePointPick()
{
    const int nTool = GetTool();
    if (!IsWhitePointTool(nTool))
        return false;
    RestoreSavedColor(nTool - IMAGE_TOOL_WHITE_POINT0);
    if (GetDocument() != nullptr)
        GetDocument()->StartProcessing(&GetDocument()->m_taskWhiteBalance, 0);
    SetTool(IMAGE_TOOL_NONE);
    return true;
}

bool CFilesView::OnCommand(int32_t nId)
{
    switch (nId) {
    // Any white point pick is cancelled first. A second Crop leaves the tool and resets its
    // corners.
    case ID_CROP_IMAGE: {
        CancelWhitePointPick();
        if (GetTool() == IMAGE_TOOL_CROP) {
            GetImageWnd()->ResetCorners();
            SetTool(IMAGE_TOOL_NONE);
        } else {
            SetTool(IMAGE_TOOL_CROP);
        }
        GetImageWnd()->update();
        return true;
    }
    case ID_PICK_WHITE_POINT: {
        if (IsWhitePointTool(GetTool())) {
            CancelWhitePointPick();
            return true;
        }
        // A nonzero context value picks slot 1, the highlight colour.
        const int32_t nSlot = ContextValue(m_toolContext.pfnWhiteBalanceSlot) != 0 ? 1 : 0;
        if (CVelantrixDoc* pDoc = GetDocument()) {
            pDoc->EditParams<CTaskParamsWhiteBalance>(&pDoc->m_taskWhiteBalance, [&](CTaskParamsWhiteBalance& p) {
                const uint8_t* pColor = nSlot == 0 ? p.m_NeutralColor : p.m_HighlightNeutralColor;
                // The colour before the pick is kept so that a cancel, or the final pick's undo
                // entry, can start from it.
                std::copy(pColor, pColor + 3, m_savedColor);
            });
        }
        const bool bCrop = GetTool() == IMAGE_TOOL_CROP;
        SetTool(IMAGE_TOOL_WHITE_POINT0 + nSlot);
        if (bCrop)
            GetImageWnd()->update();
        return true;
    }
    case ID_SELECT_RGB_POINT:
    case ID_SELECT_HSL_POINT: {
        CancelWhitePointPick();
        const int nTool = nId == ID_SELECT_RGB_POINT ? IMAGE_TOOL_RGB_POINT : IMAGE_TOOL_HSL_POINT;
        const bool bCrop = GetTool() == IMAGE_TOOL_CROP;
        // Choosing the tool that is already in force turns it off.
        SetTool(GetTool() == nTool ? IMAGE_TOOL_NONE : nTool);
        if (bCrop)
            GetImageWnd()->update();
        return true;
    }
    default:
        return CAImageView::OnCommand(nId);
    }
}

bool CFilesView::OnUpdateCommand(CCmdUI& ui)
{
    const int nTool = GetTool();
    switch (ui.GetId()) {
    case ID_CROP_IMAGE:
        ui.Enable(!IsSplit() && HasSourceImages());
        ui.SetCheck(nTool == IMAGE_TOOL_CROP ? 1 : 0);
        return true;
    case ID_PICK_WHITE_POINT:
        ui.Enable(true);
        ui.SetCheck(IsWhitePointTool(nTool) ? 1 : 0);
        return true;
    case ID_SELECT_RGB_POINT:
        ui.SetCheck(nTool == IMAGE_TOOL_RGB_POINT ? 1 : 0);
        return true;
    case ID_SELECT_HSL_POINT:
        ui.SetCheck(nTool == IMAGE_TOOL_HSL_POINT ? 1 : 0);
        return true;
    case ID_INDICATOR_PROGRESS_TEXT:
        return UpdateStatusPane(ui);
    default:
        return CAImageView::OnUpdateCommand(ui);
    }
}

bool CFilesView::UpdateStatusPane(CCmdUI& ui)
{
    const int nTool = GetTool();
    // With no tool in force, the progress pane is left to the other handlers.
    if (nTool == IMAGE_TOOL_NONE)
        return false;
    CVelantrixDoc* pDoc = GetDocument();
    CAImageBackgroundWnd* pWnd = GetImageWnd();
    SToolStatus status;
    status.nTool = nTool;
    // The cursor is mapped from screen coordinates into image coordinates.
    const QPoint pt = pWnd->ClientToImage(pWnd->mapFromGlobal(QCursor::pos()), true);
    status.x = pt.x();
    status.y = pt.y();
    status.topLeft = ToCScreenPoint(pWnd->GetCorner(0));
    status.bottomRight = ToCScreenPoint(pWnd->GetCorner(3));
    if (CAImage* pShown = pWnd->GetImage()) {
        if (SImageLock* pLock = TryLockImage(pShown)) {
            CImageLockGuard guard(pLock);
            status.nDisplayWidth = pShown->GetWidth(false);
            status.nDisplayHeight = pShown->GetHeight(false);
        }
    }
    CAImage* pInput = pDoc != nullptr ? pDoc->m_taskRotate.GetInputImage() : nullptr;
    if (pInput != nullptr) {
        if (SImageLock* pLock = TryLockImage(pInput)) {
            CImageLockGuard guard(pLock);
            if (!pInput->IsEmpty()) {
                status.nInputWidth = pInput->GetWidth(true);
                status.nInputHeight = pInput->GetHeight(true);
                // A colour is read only inside the input image; with a 96x64 input, x = 96 or y =
                // -1 gives no colour.
                if (status.x >= 0 && status.y >= 0 && status.x < status.nInputWidth && status.y < status.nInputHeight) {
                    pInput->GetPixelRGB8(status.rgb, static_cast<uint32_t>(status.x), static_cast<uint32_t>(status.y));
                    status.bHasColor = true;
                }
            }
        }
    }
    ui.SetText(FormatToolStatus(status));
    return true;
}

void CFilesView::OnImageLButtonUp(QPoint pos, Qt::KeyboardModifiers /*modifiers*/)
{
    CVelantrixDoc* pDoc = GetDocument();
    CAImageBackgroundWnd* pWnd = GetImageWnd();
    CAImage* pShown = pWnd->GetImage();
    // A release is ignored when there is no document, no shown image, or the image cannot be
    // locked or is empty.
    if (pDoc == nullptr || pShown == nullptr)
        return;
    {
        SImageLock* pLock = TryLockImage(pShown);
        if (pLock == nullptr)
            return;
        CImageLockGuard guard(pLock);
        if (pShown->IsEmpty())
            return;
    }
    const QPoint pt = pWnd->ClientToImage(pos, true);
    const int nTool = GetTool();
    if (nTool == IMAGE_TOOL_RGB_POINT) {
        // The RGB and HSL picks keep their tool, so several points can be set in a row.
        pDoc->PickRgbCurvePoint(pt.x(), pt.y(), ContextValue(m_toolContext.pfnCurvePage));
    } else if (nTool == IMAGE_TOOL_HSL_POINT) {
        pDoc->PickHslPoint(pt.x(), pt.y(), ContextValue(m_toolContext.pfnHslPage));
    } else if (IsWhitePointTool(nTool)) {
        const int32_t nSlot = nTool - IMAGE_TOOL_WHITE_POINT0;
        // The undo entry starts from the colour before the pick.
        RestoreSavedColor(nSlot);
        pDoc->PickWhitePoint(pt.x(), pt.y(), UNDO_MODE_CHANGE, nSlot);
        SetTool(IMAGE_TOOL_NONE);
        // The window takes the cursor of the tool now in force.
        QMouseEvent move(QEvent::MouseMove, QPointF(pos), pWnd->mapToGlobal(QPointF(pos)), Qt::NoButton, Qt::NoButton,
            Qt::NoModifier);
        QApplication::sendEvent(pWnd, &move);
    }
}

void CFilesView::OnViewRButtonDown()
{
    // A right button press cancels a white point pick before anything else; otherwise it drops any
    // tool and redraws after a crop.
    if (CancelWhitePointPick())
        return;
    const bool bCrop = GetTool() == IMAGE_TOOL_CROP;
    SetTool(IMAGE_TOOL_NONE);
    if (bCrop)
        GetImageWnd()->update();
}
