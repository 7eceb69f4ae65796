/*
 * Implements both forms of the drive-letter dialog, which share the OK and Cancel row that
 * AddOkButton builds. The letter form fills a list from kDriveLetters and preselects the given
 * letter. The folder form offers two editable folder boxes and enables OK only while they name an
 * absolute folder, not the root, replaced by a different one. accept stores the result in
 * m_cLetter or in m_strOld and m_strNew before closing, so the getters hold it once exec returns
 * Accepted.
 */
#include "browser/ui/CDlgDriveLetter.h"

#include "browser/app/ProjectReroot.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cctype>
#include <cstring>

namespace {

// OK is the default button, so Enter accepts the dialog. Accepted reaches the overridden accept
// below.
QPushButton* AddOkButton(QDialog* pDialog, QLayout* pLayout)
{
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, pDialog);
    QObject::connect(pButtons, &QDialogButtonBox::accepted, pDialog, &QDialog::accept);
    QObject::connect(pButtons, &QDialogButtonBox::rejected, pDialog, &QDialog::reject);
    pLayout->addWidget(pButtons);
    QPushButton* pOk = pButtons->button(QDialogButtonBox::Ok);
    pOk->setDefault(true);
    return pOk;
}

// Trims spaces and drops trailing slashes but keeps a lone "/": "/mnt/disk//" becomes "/mnt/disk",
// and "/" stays "/" so that UpdateOk can reject it.
std::string FolderText(const QComboBox* pBox)
{
    std::string strText = pBox->currentText().trimmed().toStdString();
    while (strText.size() > 1 && strText.back() == '/')
        strText.pop_back();
    return strText;
}

} // namespace

CDlgDriveLetter::CDlgDriveLetter(char cLetter, QWidget* pParent)
    : QDialog(pParent)
{
    setObjectName(QStringLiteral("Dialog359"));
    setWindowTitle(QStringLiteral("Change drive letter"));
    auto* pLayout = new QHBoxLayout(this);
    auto* pLabel = new QLabel(QStringLiteral("Choose new letter"), this);
    pLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pLayout->addWidget(pLabel);
    m_pLetters = new QComboBox(this);
    m_pLetters->setObjectName(QStringLiteral("LetterList1013"));
    for (const char* p = kDriveLetters; *p != '\0'; ++p)
        m_pLetters->addItem(QString(QLatin1Char(*p)));
    // The letter goes through unsigned char so that toupper gets a valid value. A zero byte is
    // refused because strchr would find the terminator. A letter that is not listed leaves the
    // first entry selected.
    const char cUpper = static_cast<char>(std::toupper(static_cast<unsigned char>(cLetter)));
    const char* pFound = std::strchr(kDriveLetters, cUpper);
    if (cUpper != '\0' && pFound != nullptr)
        m_pLetters->setCurrentIndex(static_cast<int>(pFound - kDriveLetters));
    pLayout->addWidget(m_pLetters);
    m_pOk = AddOkButton(this, pLayout);
}

CDlgDriveLetter::CDlgDriveLetter(
    const std::vector<std::string>& oldFolders, const std::vector<std::string>& newFolders, QWidget* pParent)
    : QDialog(pParent)
{
    setObjectName(QStringLiteral("Dialog359"));
    setWindowTitle(QStringLiteral("Change drive letter"));
    auto* pLayout = new QVBoxLayout(this);
    auto* pForm = new QFormLayout();
    m_pOld = new QComboBox(this);
    m_pOld->setObjectName(QStringLiteral("OldFolder"));
    m_pOld->setEditable(true);
    for (const std::string& strFolder : oldFolders)
        m_pOld->addItem(QString::fromStdString(strFolder));
    m_pNew = new QComboBox(this);
    m_pNew->setObjectName(QStringLiteral("NewFolder"));
    m_pNew->setEditable(true);
    for (const std::string& strFolder : newFolders)
        m_pNew->addItem(QString::fromStdString(strFolder));
    // No new folder is preselected, so the user has to pick or type one, and OK starts disabled.
    m_pNew->setCurrentIndex(-1);
    m_pNew->setMinimumContentsLength(32);
    m_pOld->setMinimumContentsLength(32);
    pForm->addRow(QStringLiteral("Files were in"), m_pOld);
    pForm->addRow(QStringLiteral("They are now in"), m_pNew);
    pLayout->addLayout(pForm);
    m_pOk = AddOkButton(this, pLayout);
    // Both boxes check OK again on each edit or pick.
    connect(m_pOld, &QComboBox::currentTextChanged, this, [this] { UpdateOk(); });
    connect(m_pNew, &QComboBox::currentTextChanged, this, [this] { UpdateOk(); });
    UpdateOk();
}

void CDlgDriveLetter::UpdateOk()
{
    // The letter form has no folder boxes, so there is nothing to check there.
    if (m_pOk == nullptr || m_pOld == nullptr)
        return;
    const std::string strOld = FolderText(m_pOld);
    const std::string strNew = FolderText(m_pNew);
    // A folder in place of another: both absolute, neither the root, not the same.
    const bool bOk
        = strOld.size() > 1 && strOld.front() == '/' && strNew.size() > 1 && strNew.front() == '/' && strOld != strNew;
    m_pOk->setEnabled(bOk);
}

void CDlgDriveLetter::accept()
{
    if (m_pLetters != nullptr) {
        const int nIndex = m_pLetters->currentIndex();
        // An index out of range, such as -1 when nothing is selected, falls back to the first
        // letter.
        m_cLetter = kDriveLetters[nIndex >= 0 && nIndex < static_cast<int>(std::strlen(kDriveLetters)) ? nIndex : 0];
    } else {
        // Refuses to close while OK is disabled, so the stored pair is one that UpdateOk accepted.
        if (!m_pOk->isEnabled())
            return;
        // The texts are read again through FolderText, so the stored folders have no trailing
        // slash.
        m_strOld = FolderText(m_pOld);
        m_strNew = FolderText(m_pNew);
    }
    QDialog::accept();
}
