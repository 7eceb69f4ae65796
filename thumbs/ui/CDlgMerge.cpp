/*
 * Builds the dialog that picks a group size from 2 to 10. MergeDialogChoices turns the largest
 * possible group into which of the nine radio buttons are enabled and which one starts checked.
 * The constructor lays the buttons out three by three in one exclusive button group, using button
 * index = size - 2. GetChoice reads the checked index back once the dialog has closed.
 */
#include "thumbs/ui/CDlgMerge.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

SMergeChoices MergeDialogChoices(int nMaxGroupSize)
{
    SMergeChoices choices;
    // Index 0 (size 2) is enabled whatever nMaxGroupSize is, so the dialog always has a button it
    // can check.
    choices.enabled[0] = true;
    for (int i = 1; i < 9; ++i)
        choices.enabled[i] = i + 2 <= nMaxGroupSize;
    // The first enabled index above 0 becomes the start. For nMaxGroupSize 2 there is none, so
    // nInitialIndex keeps its 0.
    for (int i = 1; i < 9; ++i) {
        if (choices.enabled[i]) {
            choices.nInitialIndex = i;
            break;
        }
    }
    return choices;
}

CDlgMerge::CDlgMerge(int nMaxGroupSize, QWidget* pParent)
    : QDialog(pParent)
    , m_nMaxGroupSize(nMaxGroupSize)
{
    setWindowTitle(QStringLiteral("Link images"));
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(new QLabel(QStringLiteral("Select how large groups of images to be linked"), this));

    auto* pGrid = new QGridLayout();
    auto* pGroup = new QButtonGroup(this);
    const SMergeChoices choices = MergeDialogChoices(m_nMaxGroupSize);
    for (int i = 0; i < 9; ++i) {
        m_radios[i] = new QRadioButton(QString::number(i + 2), this);
        m_radios[i]->setEnabled(choices.enabled[i]);
        pGroup->addButton(m_radios[i], i);
        // Grid row i / 3, column i % 3: index 4 (size 6) sits in the middle cell.
        pGrid->addWidget(m_radios[i], i / 3, i % 3);
    }
    m_radios[choices.nInitialIndex]->setChecked(true);
    pLayout->addLayout(pGrid);

    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    pButtons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    pButtons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    pButtons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    pLayout->addWidget(pButtons);
}

int CDlgMerge::GetChoice() const
{
    for (int i = 0; i < 9; ++i) {
        if (m_radios[i]->isChecked())
            return i;
    }
    // Reached only when no button is checked; it then answers as if size 2 had been chosen.
    return 0;
}
