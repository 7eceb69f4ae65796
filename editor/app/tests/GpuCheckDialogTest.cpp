#include "editor/app/GpuCheckDialog.h"

#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "platform/Event.h"
#include "platform/WorkerThread.h"

#include <QApplication>
#include <QProgressDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// The dialog closes itself with OK when the benchmark thread ends, showing
// the record's percent on the way; Cancel answers IDCANCEL while the thread
// still runs.
TEST(GpuCheckDialog, ClosesWhenTheThreadEndsOrAnswersCancel)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = { name, nullptr };
    QApplication app(argc, argv);
    for (bool bCancel : { false, true }) {
        CEventReset stop;
        CTaskProgress progress;
        progress.m_nPercent = 42;
        CWorkerThread thread([&] {
            // Ends by itself, or when the test stops it after a cancel.
            for (int i = 0; i < (bCancel ? 5000 : 30) && !stop.IsSet(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 1u;
        });
        thread.Resume();
        QString strLabel;
        QTimer::singleShot(20, [&] {
            auto* pDialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(pDialog, nullptr);
            strLabel = pDialog->labelText();
            if (bCancel)
                pDialog->cancel();
        });
        CGpuCheckDialog dialog;
        EXPECT_EQ(dialog.RunProgressDialog(progress, thread), bCancel ? IDCANCEL : IDOK) << bCancel;
        stop.SetEvent();
        thread.Join();
        if (!strLabel.isEmpty()) {
            EXPECT_EQ(strLabel.toStdString(), "Testing (42%)");
        }
    }
}

} // namespace
