// Built only with the tests, into a test build of the editor
// (velantrix-batch-autorun) that is the real program plus this file; it is
// never installed. A test that drives a running editor from another process
// cannot click its batch form: when VX_TEST_BATCH_AUTORUN holds
// "destination|settings file", each batch form, once shown and filled from
// its job, takes that destination and that one settings file and presses
// Process the way a user's click does. The paths only fill the form's
// fields; the form checks them as it checks a user's.
#include "editor/ui/frames/CBatchFrame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <cstdlib>
#include <string>

namespace {

class CBatchAutorun : public QObject {
public:
    CBatchAutorun(std::string strDestination, std::string strSettings, QObject* pParent)
        : QObject(pParent)
        , m_strDestination(std::move(strDestination))
        , m_strSettings(std::move(strSettings))
    {
    }

protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override
    {
        auto* pView = pEvent->type() == QEvent::Show ? qobject_cast<CBatchView*>(pObject) : nullptr;
        if (pView == nullptr || pView->property("autorun").toBool())
            return false;
        pView->setProperty("autorun", true);
        // After the frame that shows the form has filled it from the job.
        QPointer<CBatchView> pGuard(pView);
        QTimer::singleShot(0, this, [this, pGuard] {
            if (pGuard.isNull())
                return;
            auto* pDestination = qobject_cast<QLineEdit*>(pGuard->Control(IDC_BATCH_DESTINATION));
            if (pDestination == nullptr)
                return;
            pDestination->setText(QString::fromStdString(m_strDestination));
            pGuard->SetSettingsFiles({ m_strSettings });
            pGuard->OnProcessOrAbort();
        });
        return false;
    }

private:
    const std::string m_strDestination;
    const std::string m_strSettings;
};

void InstallBatchAutorun()
{
    const char* pszValue = std::getenv("VX_TEST_BATCH_AUTORUN");
    if (pszValue == nullptr)
        return;
    const std::string strValue = pszValue;
    const size_t nBar = strValue.find('|');
    if (nBar == std::string::npos || nBar == 0 || nBar + 1 >= strValue.size())
        return;
    QCoreApplication* pApp = QCoreApplication::instance();
    pApp->installEventFilter(new CBatchAutorun(strValue.substr(0, nBar), strValue.substr(nBar + 1), pApp));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallBatchAutorun)
