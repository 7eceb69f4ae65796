#include "editor/app/program/GpuCheckDialog.h"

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
        // The worker runs until the test has seen the dialog (bounded), so a
        // slow machine cannot end it before the dialog is up.
        CEventReset release;
        CTaskProgress progress;
        progress.m_nPercent = 42;
        CWorkerThread thread([&] {
            for (int i = 0; i < 10000 && !release.IsSet(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 1u;
        });
        thread.Resume();
        QString strLabel;
        bool bSeen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* pDialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            if (pDialog == nullptr || bSeen)
                return;
            bSeen = true;
            strLabel = pDialog->labelText();
            if (bCancel)
                pDialog->cancel();
            else
                release.SetEvent();
        });
        poll.start(10);
        CGpuCheckDialog dialog;
        EXPECT_EQ(dialog.RunProgressDialog(progress, thread), bCancel ? IDCANCEL : IDOK) << bCancel;
        poll.stop();
        release.SetEvent();
        thread.Join();
        EXPECT_TRUE(bSeen) << bCancel;
        EXPECT_EQ(strLabel.toStdString(), "Testing (42%)") << bCancel;
    }
}

} // namespace
