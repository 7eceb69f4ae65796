#pragma once
// The "Color Gradient" group's gradient list and strip. CGradientCtrl shows
// the application's built-in gradients as vertical swatches to pick from: a
// pick is reported and the selection cleared, so each pick acts like a
// button press. CGradientPreview shows the gradient task's current gradient
// as a horizontal strip, its colour table rebuilt only when the points or
// the saturation change.

#include "editor/app/document/CGradient.h"
#include "editor/app/document/GradientPresets.h"

#include <QListWidget>
#include <QWidget>

#include <cstdint>

class CGradientCtrl : public QListWidget {
    Q_OBJECT
public:
    // One swatch per gradient of the list (not owned; it outlives the
    // control); item i shows gradient i.
    CGradientCtrl(const CGradientList* pGradients, int32_t nId, QWidget* pParent = nullptr);

    // Removes the selection without reporting it.
    void ClearSelection();
    // The item under the mouse (-1 none).
    int32_t GetHotItem() const { return m_nHotItem; }

    static constexpr int32_t kSwatchSize = 28;
    static constexpr int32_t kSpacing = 2;

signals:
    // The user picked item nItem (its selection is cleared afterwards).
    void gradientPicked(int nItem);

protected:
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void leaveEvent(QEvent* pEvent) override;

private:
    friend class CGradientSwatchDelegate;
    void SetHotItem(int32_t nItem);

    const CGradientList* m_pGradients;
    int32_t m_nHotItem = -1;
};

class CGradientPreview : public QWidget {
    Q_OBJECT
public:
    explicit CGradientPreview(int32_t nId, QWidget* pParent = nullptr);

    // The gradient task's points and saturation: when either differs from
    // the strip's copy, both are kept, the colour table is rebuilt with the
    // saturation / 100 and the strip repainted. True then.
    bool SetGradient(const CControlPointsArray& points, int32_t nSaturation);
    const CGradient& GetGradient() const { return m_gradient; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    CControlPointsArray m_points;
    int32_t m_nSaturation = -1;
    CGradient m_gradient;
};
