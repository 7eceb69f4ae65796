#pragma once
// The toolbar of a task group: one picture button per command the toolbar
// resource shows (the command table's row), its tooltip the command's, a
// split button with the drop-down of its command. A press runs the command
// through the main frame; the idle update shows each command's state.

#include <QRect>
#include <QWidget>

#include <cstdint>
#include <utility>
#include <vector>

class QToolButton;

class CTaskToolBar : public QWidget {
    Q_OBJECT
public:
    // Loads the buttons of toolbar nToolbarId into a bar of nWidth x nHeight
    // (nHeight is the button height T of the layout); nDpi scales the
    // pictures and the separators.
    CTaskToolBar(int32_t nToolbarId, int32_t nWidth, int32_t nHeight, int32_t nDpi, QWidget* pParent);

    int32_t GetToolbarId() const { return m_nToolbarId; }
    // The buttons with their command ids, left to right.
    const std::vector<std::pair<int32_t, QToolButton*>>& GetButtons() const { return m_buttons; }
    // The enabled and checked states of the buttons from the command route.
    void UpdateButtons();

    // The layout: each button gets the rectangle (x + 1, 1, x + w - 1,
    // T - 1), x the sum of the widths before it (a separator counts its
    // gap), w T or, for a split button, T + 12. Widths of 0 in nWidths are
    // separators of nSeparator. Returns one rectangle per button.
    static std::vector<QRect> LayOut(const std::vector<int32_t>& nWidths, int32_t T, int32_t nSeparator);

private:
    const int32_t m_nToolbarId;
    std::vector<std::pair<int32_t, QToolButton*>> m_buttons;
};
