#pragma once
// What a screen reader says a control is called, and a walk over the
// controls of a window that hold a value, so that a control added later
// without a name is caught too.

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// The name the control's accessible interface gives (its accessible name,
// else what Qt finds: a button's text, a label's buddy).
inline QString SpokenName(QWidget* pWidget)
{
    QAccessibleInterface* pInterface = QAccessible::queryAccessibleInterface(pWidget);
    return pInterface != nullptr ? pInterface->text(QAccessible::Name) : QString();
}

// The control's name: its accessible name where one is set (a drop-down
// list's interface answers with the chosen item on Linux and takes its
// label from the name set, or a label that names it as its buddy), else
// what its interface says (a check box's text).
inline QString NameOf(QWidget* pWidget)
{
    return pWidget->accessibleName().isEmpty() ? SpokenName(pWidget) : pWidget->accessibleName();
}

// Sliders, spin boxes, number and text boxes, check boxes and lists under
// pRoot (the line edit inside a spin box or a list is theirs, not one of
// its own; a scroll bar belongs to its view).
inline std::vector<QWidget*> ValueControls(QWidget* pRoot, bool bLineEdits = true)
{
    std::vector<QWidget*> controls;
    for (QWidget* pWidget : pRoot->findChildren<QWidget*>()) {
        const bool bInner = qobject_cast<QAbstractSpinBox*>(pWidget->parentWidget()) != nullptr
            || qobject_cast<QComboBox*>(pWidget->parentWidget()) != nullptr;
        if (bInner || qobject_cast<QScrollBar*>(pWidget) != nullptr)
            continue;
        if (qobject_cast<QAbstractSlider*>(pWidget) != nullptr || qobject_cast<QAbstractSpinBox*>(pWidget) != nullptr
            || qobject_cast<QCheckBox*>(pWidget) != nullptr || qobject_cast<QComboBox*>(pWidget) != nullptr
            || (bLineEdits && qobject_cast<QLineEdit*>(pWidget) != nullptr))
            controls.push_back(pWidget);
    }
    return controls;
}

// Checks that each control's spoken name is its row's label (labelOf gives
// it; an empty label fails as well).
inline void ExpectNamedAfterTheirRows(
    const std::vector<QWidget*>& controls, const std::function<QString(QWidget*)>& labelOf)
{
    for (QWidget* pControl : controls) {
        const QString strLabel = labelOf(pControl);
        EXPECT_FALSE(strLabel.isEmpty()) << pControl->metaObject()->className() << " "
                                         << pControl->objectName().toStdString() << " has no row label";
        EXPECT_FALSE(NameOf(pControl).isEmpty())
            << pControl->metaObject()->className() << " " << pControl->objectName().toStdString() << " in row \""
            << strLabel.toStdString() << "\" has no name";
        EXPECT_EQ(NameOf(pControl).toStdString(), strLabel.toStdString())
            << pControl->metaObject()->className() << " " << pControl->objectName().toStdString();
    }
}
