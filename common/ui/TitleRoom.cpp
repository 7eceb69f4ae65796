#include "common/ui/TitleRoom.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>

#include <algorithm>
#include <cmath>

namespace {

// How much larger than the system's title font a window manager's may be.
constexpr double kTitleFontScale = 1.25;
// Squares as high as the title bar beside the title: the icon, up to four
// buttons (iconify, maximize, close and one more: shade, all desktops or
// help) and the paddings at both ends together.
constexpr int kTitleBarSquares = 6;
// Above and below the title's letters in a title bar.
constexpr int kTitleBarLeading = 8;

// A font's size in points; a font sized in pixels counts at the screen's
// 96 dots per inch.
double PointSize(const QFont& font)
{
    if (font.pointSizeF() > 0)
        return font.pointSizeF();
    return font.pixelSize() * 72.0 / 96.0;
}

// Shows a dialog's title whole: applied to each dialog as it shows.
class CTitleRoomFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override
    {
        // A dialog's own show event (a message box fixes its size there)
        // comes after this one.
        if (pEvent->type() == QEvent::Show && pObject->isWidgetType()) {
            auto* pDialog = qobject_cast<QDialog*>(pObject);
            if (pDialog != nullptr && pDialog->isWindow())
                MakeRoomForTitle(*pDialog);
        }
        return false;
    }
};

} // namespace

int TitleRoomWidth(const QString& strTitle, const QFont& titleFont)
{
    QFont font = titleFont;
    font.setBold(true);
    font.setPointSizeF(PointSize(titleFont) * kTitleFontScale);
    const QFontMetrics metrics(font);
    const int nSquare = metrics.height() + kTitleBarLeading;
    return metrics.horizontalAdvance(strTitle) + kTitleBarSquares * nSquare;
}

QFont SystemTitleFont()
{
    const QFont titleBar = QApplication::font("QMdiSubWindowTitleBar");
    const QFont application = QApplication::font();
    return PointSize(titleBar) >= PointSize(application) ? titleBar : application;
}

void MakeRoomForTitle(QDialog& dialog)
{
    int nWidth = TitleRoomWidth(dialog.windowTitle(), SystemTitleFont());
    if (const QScreen* pScreen = dialog.screen())
        nWidth = std::min(nWidth, pScreen->availableGeometry().width());
    // The width given is kept on the dialog: one shown again gets no second
    // strut.
    static const char* const kGiven = "vxTitleRoom";
    if (nWidth <= dialog.minimumWidth() || dialog.property(kGiven).toInt() >= nWidth)
        return;
    auto* pGrid
        = qobject_cast<QMessageBox*>(&dialog) != nullptr ? qobject_cast<QGridLayout*>(dialog.layout()) : nullptr;
    if (pGrid != nullptr) {
        // A message box sizes itself from its layout when it shows: a row of
        // its grid as wide as the title needs, less the grid's margins.
        const QMargins margins = pGrid->contentsMargins();
        const int nStrut = std::max(0, nWidth - margins.left() - margins.right());
        pGrid->addItem(new QSpacerItem(nStrut, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), pGrid->rowCount(), 0, 1,
            pGrid->columnCount());
    } else {
        dialog.setMinimumWidth(nWidth);
    }
    dialog.setProperty(kGiven, nWidth);
}

void MakeRoomForDialogTitles()
{
    QCoreApplication* pApp = QCoreApplication::instance();
    if (qobject_cast<QApplication*>(pApp) == nullptr)
        return;
    pApp->installEventFilter(new CTitleRoomFilter(pApp));
}
