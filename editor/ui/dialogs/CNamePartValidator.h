#pragma once
// Keeps a line edit's text fit to be part of a file name (a suffix added to
// names): an edit that would put a separator or a null character into it is
// refused, the text stays as it was, and the reason is shown at the edit.

#include <QString>
#include <QValidator>

class QLineEdit;

class CNamePartValidator : public QValidator {
    Q_OBJECT
public:
    // Installs itself on the edit, which owns it.
    explicit CNamePartValidator(QLineEdit* pEdit);

    State validate(QString& strText, int& nPos) const override;
    // The reason of the last refused edit; empty when none was refused.
    QString GetLastReason() const { return m_strReason; }

private:
    QLineEdit* m_pEdit = nullptr;
    mutable QString m_strReason;
};
