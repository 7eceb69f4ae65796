/*
 * Shows the accelerator benchmark's progress in a modal Qt dialog and switches the application's
 * wait cursor. A timer polls the shared progress record and the worker thread. Only the thread's
 * end accepts the dialog, so Cancel leaves exec with bEnded still false.
 */
#include "editor/app/program/GpuCheckDialog.h"

#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "platform/WorkerThread.h"

#include <QGuiApplication>
#include <QProgressDialog>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// The dialog polls the record and the thread this often.
constexpr int kPollMs = 100;

} // namespace

int32_t CGpuCheckDialog::RunProgressDialog(CTaskProgress& progress, CWorkerThread& thread)
{
    QProgressDialog dialog(m_pParent);
    dialog.setWindowTitle(QStringLiteral("Velantrix"));
    dialog.setRange(0, 100);
    // Auto-close and auto-reset are off, so a value of 100 neither hides nor resets the dialog
    // before the thread has ended.
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setMinimumDuration(0);
    dialog.setWindowModality(Qt::ApplicationModal);
    bool bEnded = false;
    auto poll = [&] {
        const int nPercent = std::clamp(static_cast<int>(progress.m_nPercent.load()), 0, 100);
        char szText[64];
        std::snprintf(szText, sizeof szText, vxstr::kGpuTesting, nPercent);
        dialog.setLabelText(QString::fromUtf8(szText));
        dialog.setValue(nPercent);
        if (thread.HasEnded()) {
            bEnded = true;
            dialog.accept();
        }
    };
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &dialog, poll);
    // The first poll runs before the dialog is shown, so a thread that has already ended returns
    // IDOK without opening a window.
    poll();
    if (bEnded)
        return IDOK;
    timer.start(kPollMs);
    dialog.exec();
    timer.stop();
    return bEnded ? IDOK : IDCANCEL;
}

void CGpuCheckDialog::SetWaitCursor(bool bOn)
{
    // Qt keeps override cursors on a stack, so each call with true needs one call with false to
    // bring back the previous cursor.
    if (bOn)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}
