#include "editor/ui/frames/ToolbarPictures.h"

#include "editor/app/commands/ToolbarIcons.h"

#include <QImage>
#include <QPixmap>
#include <QString>

QIcon ToolbarIcon(int32_t nId, bool bLightBar)
{
    const int32_t nIndex = ToolbarIconIndex(nId, bLightBar);
    if (nIndex < 0)
        return QIcon();
    QIcon icon;
    for (int nScale : { 1, 2 }) {
        const QImage sheet(nScale == 1 ? QStringLiteral(":/editor/toolbar-icons.png")
                                       : QStringLiteral(":/editor/toolbar-icons@2x.png"));
        const int nSize = kToolbarIconSize * nScale;
        if (sheet.width() < (nIndex + 1) * nSize)
            continue;
        QPixmap picture = QPixmap::fromImage(sheet.copy(nIndex * nSize, 0, nSize, nSize));
        picture.setDevicePixelRatio(nScale);
        icon.addPixmap(picture);
    }
    return icon;
}
