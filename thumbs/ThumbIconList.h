#pragma once
// What a file item needs of the program's list of file icons: an index per
// path, the size of an icon and a way to draw it. The program's icon list
// implements it; items keep a non-owning pointer.

#include <QPoint>
#include <QSize>

#include <cstdint>
#include <string>

class QPainter;

class IThumbIconList {
public:
    virtual ~IThumbIconList() = default;
    // Index of the icon for the path, or -1 when there is none.
    virtual int32_t GetIconIndex(const std::string& strPath) = 0;
    virtual QSize GetIconSize(int32_t nIndex) const = 0;
    // Draws icon nIndex with its top-left corner at pos; bSelected draws it in
    // the selected style.
    virtual void DrawIcon(QPainter& painter, int32_t nIndex, QPoint pos, bool bSelected) = 0;
};
