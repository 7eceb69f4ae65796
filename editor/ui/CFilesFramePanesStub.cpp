// The processing side of the project editing frame until its panels exist:
// an empty "Processing" pane, no rows to refresh and no values to take.
#include "editor/app/CommandTable.h"
#include "editor/ui/CEditorFrame.h"

#include <QWidget>

bool CFilesFrame::CreateProcessingPane()
{
    auto* pPane = new QWidget(this);
    pPane->setObjectName(QStringLiteral("ProcessingPane"));
    pPane->setMinimumWidth(285);
    AddPane(ID_PANE_PROCESSING, QStringLiteral("Processing"), pPane, Qt::RightDockWidgetArea);
    return true;
}

void CFilesFrame::OnTaskParamChanged(int32_t, int32_t, int32_t) { }

void CFilesFrame::OnTaskPanelButton(CProcessingTaskPanel*, int) { }

void CFilesFrame::OnIdleUpdate() { }
