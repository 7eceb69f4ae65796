#include "editor/app/dialogs/TextPrompt.h"

#include "common/MessageBoxes.h"

#include <QApplication>
#include <QInputDialog>

#include <mutex>

namespace {

std::mutex g_handlerMutex;
TextPromptHandler g_handler;

} // namespace

bool PromptForText(const std::string& strTitle, const std::string& strLabel, std::string& strText)
{
    TextPromptHandler handler;
    {
        std::lock_guard lock(g_handlerMutex);
        handler = g_handler;
    }
    if (handler)
        return handler(strTitle, strText);
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr
        || QGuiApplication::platformName() == QLatin1String("offscreen"))
        return false;
    bool bOk = false;
    const QString strAnswer = QInputDialog::getText(GetMessageOwner(), QString::fromStdString(strTitle),
        QString::fromStdString(strLabel), QLineEdit::Normal, QString::fromStdString(strText), &bOk);
    if (!bOk)
        return false;
    strText = strAnswer.toStdString();
    return true;
}

void SetTextPromptHandler(TextPromptHandler handler)
{
    std::lock_guard lock(g_handlerMutex);
    g_handler = std::move(handler);
}
