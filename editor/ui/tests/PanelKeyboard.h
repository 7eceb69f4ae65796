#pragma once
// The keyboard's way through a processing panel, as the tests walk it.

#include "editor/ui/panel/CProcessingTaskPanel.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

// The Tab order through a panel: each caption, its check box where one is
// drawn, then the focus-taking controls of its open body.
inline std::vector<QWidget*> ExpectedTabOrder(const CProcessingTaskPanel& panel)
{
    std::vector<QWidget*> order;
    auto takesTab = [](QWidget* pWidget) {
        return (pWidget->focusPolicy() & Qt::TabFocus) != 0 && pWidget->isVisible() && pWidget->isEnabled();
    };
    for (int i = 0; i < panel.GetGroupCount(); ++i) {
        CTaskPanelGroup* pGroup = panel.GetGroup(i);
        order.push_back(pGroup->GetCaptionPart());
        if (takesTab(pGroup->GetCheckBoxPart()))
            order.push_back(pGroup->GetCheckBoxPart());
        if (!pGroup->IsExpanded())
            continue;
        for (int c = 0; c < pGroup->GetControlCount(); ++c) {
            QWidget* pControl = pGroup->GetControl(c);
            if (takesTab(pControl))
                order.push_back(pControl);
            for (QWidget* pChild : pControl->findChildren<QWidget*>())
                if (takesTab(pChild))
                    order.push_back(pChild);
        }
    }
    return order;
}

// Presses the key on the widget with the focus; the widgets it reached.
inline std::vector<QWidget*> WalkFocus(size_t nSteps, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    std::vector<QWidget*> seen;
    for (size_t i = 0; i < nSteps; ++i) {
        QWidget* pFocus = QApplication::focusWidget();
        if (pFocus == nullptr)
            break;
        QTest::keyClick(pFocus, key, modifiers);
        seen.push_back(QApplication::focusWidget());
    }
    return seen;
}

inline std::string Describe(const std::vector<QWidget*>& widgets)
{
    std::string str;
    for (QWidget* pWidget : widgets) {
        str += pWidget == nullptr ? std::string("(none)") : pWidget->metaObject()->className();
        if (pWidget != nullptr && !pWidget->accessibleName().isEmpty())
            str += " \"" + pWidget->accessibleName().toStdString() + "\"";
        str += ", ";
    }
    return str;
}
