#pragma once
// What the start-up accelerator check shows besides its message boxes: a
// modal progress dialog ("Testing (%d%%)", a progress bar, Cancel) that
// follows the benchmark's progress record and closes itself when the
// benchmark thread has ended, and the wait cursor.

#include "image/gpu/GpuCheck.h"

class QWidget;

class CGpuCheckDialog : public IGpuCheckUi {
public:
    // pParent: the main window, or null before it exists.
    explicit CGpuCheckDialog(QWidget* pParent = nullptr)
        : m_pParent(pParent)
    {
    }

    // IDOK when the thread ended, IDCANCEL when the user cancelled.
    int32_t RunProgressDialog(CTaskProgress& progress, CWorkerThread& thread) override;
    void SetWaitCursor(bool bOn) override;

private:
    QWidget* m_pParent;
};
