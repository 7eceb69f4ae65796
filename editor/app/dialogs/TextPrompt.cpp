/*
 * Asks for one line of text, either through a globally installed handler or through a modal Qt
 * dialog. When there is no widget application, or the platform is offscreen, the prompt counts as
 * cancelled. A mutex guards the handler against being set and read at the same time.
 */
#include "editor/app/dialogs/TextPrompt.h"

#include "common/MessageBoxes.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <mutex>

namespace {

std::mutex g_handlerMutex;
TextPromptHandler g_handler;

} // namespace

bool PromptForText(const std::string& strTitle, const std::string& strLabel, std::string& strText)
{
    // The handler is copied under the lock and called after the lock is released, so a handler
    // that calls SetTextPromptHandler does not block on the non-recursive mutex.
    TextPromptHandler handler;
    {
        std::lock_guard lock(g_handlerMutex);
        handler = g_handler;
    }
    if (handler)
        return handler(strTitle, strLabel, strText);
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr
        || QGuiApplication::platformName() == QLatin1String("offscreen"))
        return false;
    return ShowTextDialog(strTitle, strLabel, strText);
}

bool ShowTextDialog(const std::string& strTitle, const std::string& strLabel, std::string& strText)
{
    // The label, the field, "OK" and "Cancel".
    QDialog dialog(GetMessageOwner());
    dialog.setObjectName(QStringLiteral("TextPrompt"));
    dialog.setWindowTitle(QString::fromStdString(strTitle));
    auto* pLayout = new QVBoxLayout(&dialog);
    auto* pLabel = new QLabel(QString::fromStdString(strLabel), &dialog);
    // The widgets are parented to the dialog and deleted with it; selectAll lets typing replace
    // the initial text.
    auto* pEdit = new QLineEdit(QString::fromStdString(strText), &dialog);
    pEdit->setObjectName(QStringLiteral("TextPromptEdit"));
    pLabel->setBuddy(pEdit);
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(pButtons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(pButtons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    pLayout->addWidget(pLabel);
    pLayout->addWidget(pEdit);
    pLayout->addWidget(pButtons);
    pEdit->selectAll();
    // On cancel, strText keeps its old value.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    strText = pEdit->text().toStdString();
    return true;
}

void SetTextPromptHandler(TextPromptHandler handler)
{
    std::lock_guard lock(g_handlerMutex);
    g_handler = std::move(handler);
}
