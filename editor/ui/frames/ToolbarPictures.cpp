#include "editor/ui/frames/ToolbarPictures.h"

#include "editor/app/commands/ToolbarIcons.h"

#include <QImage>
#include <QPixmap>
#include <QString>

namespace {

// The sheets every button picture is cut from, decoded once: a document's
// window has well over a thousand buttons and menu items.
const QImage& Sheet(int nScale)
{
    static const QImage sheets[2] = { QImage(QStringLiteral(":/editor/toolbar-icons.png")),
        QImage(QStringLiteral(":/editor/toolbar-icons@2x.png")) };
    return sheets[nScale - 1];
}

} // namespace

QIcon ToolbarIcon(int32_t nId, bool bLightBar)
{
    const int32_t nIndex = ToolbarIconIndex(nId, bLightBar);
    if (nIndex < 0)
        return QIcon();
    QIcon icon;
    for (int nScale : { 1, 2 }) {
        const QImage& sheet = Sheet(nScale);
        const int nSize = kToolbarIconSize * nScale;
        if (sheet.width() < (nIndex + 1) * nSize)
            continue;
        QPixmap picture = QPixmap::fromImage(sheet.copy(nIndex * nSize, 0, nSize, nSize));
        picture.setDevicePixelRatio(nScale);
        icon.addPixmap(picture);
    }
    return icon;
}
