#pragma once
// The dialog that asks into how large groups (2 to 10 images) a list of
// images is to be linked. Sizes above the number of images cannot be chosen.

#include <QDialog>

#include <array>

class QRadioButton;

// Which sizes can be chosen for a maximum group size, and which one the
// dialog opens on (index = size - 2): 3 when there are at least three
// images, else 2.
struct SMergeChoices {
    std::array<bool, 9> enabled {};
    int nInitialIndex = 0;
};
SMergeChoices MergeDialogChoices(int nMaxGroupSize);

class CDlgMerge : public QDialog {
    Q_OBJECT
public:
    explicit CDlgMerge(int nMaxGroupSize, QWidget* pParent = nullptr);

    // The chosen radio index (group size = index + 2).
    int GetChoice() const;
    int GetGroupSize() const { return GetChoice() + 2; }

    QRadioButton* GetRadio(int nIndex) const { return m_radios[nIndex]; }

private:
    int m_nMaxGroupSize;
    std::array<QRadioButton*, 9> m_radios {};
};
