/*
 * Builds a task group's toolbar from the command table: one auto-raised picture button per shown
 * command id, where a 0 in the list stands for a separator gap. Each button is T wide, or T plus
 * the arrow width when its command has a split menu. LayOut turns these widths into rectangles,
 * one per button and in the same order. Presses and menu items run their command through the main
 * frame. UpdateButtons, called from the idle update, copies each command's enabled and checked
 * state onto its button; a split menu's items fetch theirs as the menu opens.
 */
#include "editor/ui/panel/CTaskToolBar.h"

#include "editor/app/commands/CommandRouting.h"
#include "editor/app/commands/CommandTable.h"
#include "editor/app/commands/ToolbarIcons.h"
#include "editor/ui/frames/CMainFrame.h"
#include "editor/ui/frames/ToolbarPictures.h"

#include <QMenu>
#include <QToolButton>

namespace {

// The gap a separator leaves between two buttons, at 96 DPI.
constexpr int32_t kSeparator = 8;
// What a split button's drop-down arrow adds to its width.
constexpr int32_t kSplitArrow = 12;

// Truncates toward zero: a separator of 8 becomes 12 at 144 DPI and 10 at 120 DPI.
int32_t Scale(int32_t n, int32_t nDpi)
{
    return n * nDpi / 96;
}

void RunCommand(int32_t nId)
{
    // With no main frame the press does nothing.
    if (CMainFrame* pMain = GetMainFrame())
        pMain->ExecuteCommand(nId);
}

} // namespace

std::vector<QRect> CTaskToolBar::LayOut(const std::vector<int32_t>& nWidths, int32_t T, int32_t nSeparator)
{
    std::vector<QRect> rects;
    int32_t x = 0;
    for (int32_t w : nWidths) {
        // A separator only moves x on and gets no rectangle, so the rectangles match m_buttons by
        // index.
        if (w == 0) {
            x += nSeparator;
            continue;
        }
        // The corner form is inclusive, so each button keeps a 1-pixel margin and is w - 2 wide:
        // with T = 24 the first spans 1..22, and after an 8-pixel separator the next has x = 32
        // and is drawn from 33.
        rects.emplace_back(QPoint(x + 1, 1), QPoint(x + w - 2, T - 2));
        x += w;
    }
    return rects;
}

CTaskToolBar::CTaskToolBar(int32_t nToolbarId, int32_t nWidth, int32_t nHeight, int32_t nDpi, QWidget* pParent)
    : QWidget(pParent)
    , m_nToolbarId(nToolbarId)
{
    setObjectName(QStringLiteral("Toolbar%1").arg(nToolbarId));
    setFixedSize(nWidth, nHeight);
    const int32_t T = nHeight;
    const int32_t nIcon = Scale(kToolbarIconSize, nDpi);
    std::vector<int32_t> widths;
    for (int32_t nId : GetShownToolbarButtons(nToolbarId)) {
        if (nId == 0) {
            widths.push_back(0);
            continue;
        }
        auto* pButton = new QToolButton(this);
        pButton->setObjectName(QStringLiteral("Button%1").arg(nId));
        pButton->setAutoRaise(true);
        pButton->setIcon(ToolbarIcon(nId));
        pButton->setIconSize(QSize(nIcon, nIcon));
        pButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
        if (const SCommandInfo* pInfo = FindCommand(nId)) {
            // The picture's words, for a screen reader as for the mouse.
            pButton->setToolTip(QString::fromStdString(CommandTooltip(*pInfo)));
            pButton->setAccessibleName(pButton->toolTip());
        }
        connect(pButton, &QToolButton::clicked, this, [nId] { RunCommand(nId); });
        const std::vector<int32_t>& items = GetSplitMenu(nId);
        // Widths are pushed in the same order as m_buttons, which the geometry loop at the end
        // relies on.
        widths.push_back(items.empty() ? T : T + kSplitArrow);
        if (!items.empty()) {
            pButton->setPopupMode(QToolButton::MenuButtonPopup);
            auto* pMenu = new QMenu(pButton);
            pMenu->setObjectName(QStringLiteral("Menu%1").arg(nId));
            for (int32_t nItem : items) {
                const SCommandInfo* pItem = FindCommand(nItem);
                QAction* pAction = pMenu->addAction(ToolbarIcon(nItem),
                    pItem != nullptr ? QString::fromStdString(CommandMenuText(*pItem)) : QString::number(nItem));
                pAction->setObjectName(QStringLiteral("Command%1").arg(nItem));
                pAction->setData(nItem);
                connect(pAction, &QAction::triggered, this, [nItem] { RunCommand(nItem); });
            }
            // The items show their state when the menu opens.
            connect(pMenu, &QMenu::aboutToShow, this, [pMenu] {
                CMainFrame* pMain = GetMainFrame();
                if (pMain == nullptr)
                    return;
                for (QAction* pAction : pMenu->actions()) {
                    // Menu items are not in m_buttons, so the idle update never reaches them; each
                    // action's data holds its command id for this query.
                    const CCmdUI ui = pMain->UpdateCommand(pAction->data().toInt());
                    pAction->setEnabled(ui.IsEnabled());
                    pAction->setCheckable(ui.GetCheck() != 0 || ui.IsRadio());
                    pAction->setChecked(ui.GetCheck() != 0);
                }
            });
            pButton->setMenu(pMenu);
        }
        m_buttons.emplace_back(nId, pButton);
    }
    const std::vector<QRect> rects = LayOut(widths, T, Scale(kSeparator, nDpi));
    for (size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i].second->setGeometry(rects[i]);
}

void CTaskToolBar::UpdateButtons()
{
    CMainFrame* pMain = GetMainFrame();
    if (pMain == nullptr)
        return;
    for (auto& [nId, pButton] : m_buttons) {
        const CCmdUI ui = pMain->UpdateCommand(nId);
        pButton->setEnabled(ui.IsEnabled());
        // Once checkable, a button stays checkable, so a command that later reports no check shows
        // an unchecked button.
        const bool bCheckable = ui.GetCheck() != 0 || ui.IsRadio() || pButton->isCheckable();
        pButton->setCheckable(bCheckable);
        if (bCheckable)
            pButton->setChecked(ui.GetCheck() != 0);
    }
}
