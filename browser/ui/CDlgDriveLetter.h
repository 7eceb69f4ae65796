#pragma once
// "Change drive letter": where a project's files went. For paths written on
// Windows it offers the letters A to Z without V, the reference item's
// letter selected. For Linux paths it offers the leading folders of the
// items' paths to replace (the reference item's first) and the folders
// disks are mounted under now to put in their place; both can be typed.

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QPushButton;

class CDlgDriveLetter : public QDialog {
    Q_OBJECT
public:
    // The letter form, cLetter selected.
    CDlgDriveLetter(char cLetter, QWidget* pParent = nullptr);
    // The folder form.
    CDlgDriveLetter(const std::vector<std::string>& oldFolders, const std::vector<std::string>& newFolders,
        QWidget* pParent = nullptr);

    bool IsLetterForm() const { return m_pLetters != nullptr; }
    // After OK: the chosen letter (the letter form), or the folder replaced
    // and its replacement (the folder form).
    char GetLetter() const { return m_cLetter; }
    std::string GetOldFolder() const { return m_strOld; }
    std::string GetNewFolder() const { return m_strNew; }

    QComboBox* GetLetterList() const { return m_pLetters; }
    QComboBox* GetOldFolderBox() const { return m_pOld; }
    QComboBox* GetNewFolderBox() const { return m_pNew; }
    QPushButton* GetOkButton() const { return m_pOk; }

    void accept() override;

private:
    void UpdateOk();

    QComboBox* m_pLetters = nullptr;
    QComboBox* m_pOld = nullptr;
    QComboBox* m_pNew = nullptr;
    QPushButton* m_pOk = nullptr;
    char m_cLetter = 'A';
    std::string m_strOld;
    std::string m_strNew;
};
