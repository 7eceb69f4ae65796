/*
 * Maps the program's box types onto Qt message boxes and keeps two pieces of shared state: the
 * owner window of boxes, and the weakly held target told when background work ends.
 * DescribeMessageBox turns a type's bits into buttons and an icon. DoMessageBox builds and runs
 * the Qt box from that and maps the clicked button back to its id, and CMessageBoxes and
 * ShowErrorMessageId both go through it. The owner is read and written on the window thread only,
 * while the busy target sits behind a mutex so that any thread may post.
 */
#include "common/MessageBoxes.h"

#include "common/AppStrings.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <mutex>

namespace {

QPointer<QWidget>& MessageOwner()
{
    // A QPointer clears itself when the window is destroyed, so GetMessageOwner then returns null
    // instead of a dangling pointer.
    static QPointer<QWidget> s_pOwner;
    return s_pOwner;
}

// Guards g_pBusyTarget, which SetBusyEndTarget writes and PostBusyEnd reads from any thread.
std::mutex g_busyMutex;
std::weak_ptr<IMessageTarget> g_pBusyTarget;

QMessageBox::Icon ToQtIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Question:
        return QMessageBox::Question;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Information:
        break;
    }
    return QMessageBox::Information;
}

QAbstractButton* AddButton(QMessageBox& box, int32_t nId)
{
    switch (nId) {
    case IDOK:
        return box.addButton(QMessageBox::Ok);
    case IDCANCEL:
        return box.addButton(QMessageBox::Cancel);
    case IDABORT:
        return box.addButton(QMessageBox::Abort);
    case IDRETRY:
        return box.addButton(QMessageBox::Retry);
    case IDIGNORE:
        return box.addButton(QMessageBox::Ignore);
    case IDYES:
        return box.addButton(QMessageBox::Yes);
    case IDNO:
        return box.addButton(QMessageBox::No);
    case IDTRYAGAIN:
        return box.addButton(QMessageBox::tr("Try Again"), QMessageBox::AcceptRole);
    case IDCONTINUE:
        return box.addButton(QMessageBox::tr("Continue"), QMessageBox::AcceptRole);
    default:
        return nullptr;
    }
}

} // namespace

SMessageBoxLayout DescribeMessageBox(uint32_t nType)
{
    SMessageBoxLayout layout;
    bool bDefaultInformation = false;
    switch (nType & MB_TYPEMASK) {
    case MB_OK:
        // The icon set in these layouts is always replaced by the icon switch below; only
        // bDefaultInformation carries the type's choice over to it.
        layout = { true, { IDOK }, MessageIcon::Information };
        bDefaultInformation = true;
        break;
    case MB_OKCANCEL:
        layout = { true, { IDOK, IDCANCEL }, MessageIcon::Question };
        break;
    case MB_YESNOCANCEL:
        layout = { true, { IDYES, IDNO, IDCANCEL }, MessageIcon::Question };
        break;
    case MB_YESNO:
        layout = { true, { IDYES, IDNO }, MessageIcon::Question };
        break;
    case MB_RETRYCANCEL:
        layout = { true, { IDRETRY, IDCANCEL }, MessageIcon::Question };
        break;
    case MB_ABORTRETRYIGNORE:
        layout = { false, { IDABORT, IDRETRY, IDIGNORE }, MessageIcon::Question };
        break;
    case MB_CANCELTRYCONTINUE:
        layout = { false, { IDCANCEL, IDTRYAGAIN, IDCONTINUE }, MessageIcon::Question };
        break;
    default:
        layout = { false, { IDOK }, MessageIcon::Question };
        break;
    }
    // Example: MB_YESNO | MB_ICONWARNING gives a task dialog with Yes, No and a warning icon;
    // MB_OKCANCEL without icon bits gives a question icon.
    switch (nType & MB_ICONMASK) {
    case 0:
        layout.icon = bDefaultInformation ? MessageIcon::Information : MessageIcon::Question;
        break;
    case MB_ICONERROR:
        layout.icon = MessageIcon::Error;
        break;
    case MB_ICONQUESTION:
        layout.icon = MessageIcon::Question;
        break;
    case MB_ICONWARNING:
        layout.icon = MessageIcon::Warning;
        break;
    default:
        layout.icon = MessageIcon::Information;
        break;
    }
    return layout;
}

int32_t DoMessageBox(QWidget* pOwner, const std::string& strText, uint32_t nType)
{
    const SMessageBoxLayout layout = DescribeMessageBox(nType);
    std::string strTitle;
    LoadAppString(IDS_APP_TITLE, strTitle);

    QMessageBox box(pOwner);
    box.setWindowTitle(QString::fromStdString(strTitle));
    // Plain text, so markup-like characters in file names or messages are shown exactly as
    // written.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(strText));
    box.setIcon(ToQtIcon(layout.icon));
    std::vector<std::pair<QAbstractButton*, int32_t>> buttons;
    for (int32_t nId : layout.buttons)
        buttons.emplace_back(AddButton(box, nId), nId);
    box.exec();

    QAbstractButton* pClicked = box.clickedButton();
    for (const auto& [pButton, nId] : buttons)
        if (pButton == pClicked)
            return nId;
    // No listed button was clicked, so the result is Cancel when the box has one, else the last
    // button. Every layout has at least one button, so back() always has an element.
    for (int32_t nId : layout.buttons)
        if (nId == IDCANCEL)
            return IDCANCEL;
    return layout.buttons.back();
}

void SetMessageOwner(QWidget* pMainWindow)
{
    MessageOwner() = pMainWindow;
}

QWidget* GetMessageOwner()
{
    return MessageOwner().data();
}

int32_t CMessageBoxes::MessageBox(const std::string& strText, uint32_t nType)
{
    return DoMessageBox(GetMessageOwner(), strText, nType);
}

int32_t ShowErrorMessageId(uint32_t nId)
{
    std::string strText;
    if (!LoadAppString(nId, strText))
        return 0;
    return ShowMessageBox(strText, MB_OK | MB_ICONERROR);
}

void SetBusyEndTarget(std::weak_ptr<IMessageTarget> pTarget)
{
    std::lock_guard<std::mutex> lock(g_busyMutex);
    g_pBusyTarget = std::move(pTarget);
}

void PostBusyEnd()
{
    std::shared_ptr<IMessageTarget> pTarget;
    {
        std::lock_guard<std::mutex> lock(g_busyMutex);
        pTarget = g_pBusyTarget.lock();
    }
    // The lock is released before posting, and the local shared_ptr keeps the target alive through
    // PostMessage.
    if (pTarget)
        pTarget->PostMessage(WM_THUMB_BUSY, 0, 0);
}
