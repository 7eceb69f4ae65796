#include "editor/app/dialogs/TextPrompt.h"

#include "common/MessageBoxes.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

namespace {

std::mutex g_handlerMutex;
TextPromptHandler g_handler;

// The width at which a window's title bar shows the whole title: the title
// in the title bar's font, made bold as window managers draw it, beside the
// window's icon and its three buttons, each about as wide as the bar is
// high.
int TitleBarWidth(const QWidget& window, const QString& strTitle)
{
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int nBarHeight = std::max(window.style()->pixelMetric(QStyle::PM_TitleBarHeight), metrics.height() + 8);
    return metrics.horizontalAdvance(strTitle) + 4 * nBarHeight;
}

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

    // The label, the field, "OK" and "Cancel".
    QDialog dialog(GetMessageOwner());
    dialog.setObjectName(QStringLiteral("TextPrompt"));
    dialog.setWindowTitle(QString::fromStdString(strTitle));
    auto* pLayout = new QVBoxLayout(&dialog);
    auto* pLabel = new QLabel(QString::fromStdString(strLabel), &dialog);
    auto* pEdit = new QLineEdit(QString::fromStdString(strText), &dialog);
    pEdit->setObjectName(QStringLiteral("TextPromptEdit"));
    pLabel->setBuddy(pEdit);
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(pButtons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(pButtons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    pLayout->addWidget(pLabel);
    pLayout->addWidget(pEdit);
    pLayout->addWidget(pButtons);
    dialog.setMinimumWidth(std::max(dialog.minimumSizeHint().width(), TitleBarWidth(dialog, dialog.windowTitle())));
    pEdit->selectAll();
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
