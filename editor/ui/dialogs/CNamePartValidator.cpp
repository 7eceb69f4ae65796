/*
 * Checks each edit of the line edit with FileNamePartFault; an edit it faults is refused, its
 * reason kept for GetLastReason and shown as a tooltip under the edit.
 */
#include "editor/ui/dialogs/CNamePartValidator.h"

#include "common/CommonFileName.h"

#include <QLineEdit>
#include <QToolTip>

CNamePartValidator::CNamePartValidator(QLineEdit* pEdit)
    : QValidator(pEdit)
    , m_pEdit(pEdit)
{
    pEdit->setValidator(this);
}

QValidator::State CNamePartValidator::validate(QString& strText, int& /*nPos*/) const
{
    const std::string strFault = FileNamePartFault(strText.toStdString());
    if (strFault.empty())
        return Acceptable;
    std::string strReason = "This suffix is part of a file name: " + strFault;
    // The field is mutable because validate is const; it keeps the last refused reason.
    m_strReason = QString::fromStdString(strReason);
    QToolTip::showText(m_pEdit->mapToGlobal(QPoint(0, m_pEdit->height())), m_strReason, m_pEdit);
    return Invalid;
}
