#pragma once
// How a check box reads on screen, measured on its pictures: the tick
// against the empty box, the box against what surrounds it, and the
// disabled box against the enabled one (all in grey levels, 0..255).
#include <QCheckBox>
#include <QImage>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <cstdlib>
#include <map>

struct SCheckBoxLook {
    // The largest grey difference between the ticked and the empty box.
    int nTick = 0;
    // The largest grey difference between the empty box and the colour
    // around it.
    int nBox = 0;
    // The same tick measure with the box disabled.
    int nDisabledTick = 0;
};

inline SCheckBoxLook MeasureCheckBox(QCheckBox& box)
{
    QStyleOptionButton option;
    option.initFrom(&box);
    const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    const bool bChecked = box.isChecked();
    const bool bEnabled = box.isEnabled();
    auto picture = [&](bool bTicked, bool bOn) {
        box.setChecked(bTicked);
        box.setEnabled(bOn);
        return box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    auto largestDifference = [&](const QImage& a, const QImage& b) {
        int nLargest = 0;
        for (int y = indicator.top(); y <= indicator.bottom(); ++y)
            for (int x = indicator.left(); x <= indicator.right(); ++x)
                nLargest = std::max(nLargest, std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))));
        return nLargest;
    };
    const QImage empty = picture(false, true);
    SCheckBoxLook look;
    look.nTick = largestDifference(picture(true, true), empty);
    look.nDisabledTick = largestDifference(picture(true, false), picture(false, false));
    // Around the box: the most frequent colour of the whole picture.
    std::map<QRgb, int> counts;
    for (int y = 0; y < empty.height(); ++y)
        for (int x = 0; x < empty.width(); ++x)
            ++counts[empty.pixel(x, y)];
    const QRgb around = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
    })->first;
    for (int y = indicator.top(); y <= indicator.bottom(); ++y)
        for (int x = indicator.left(); x <= indicator.right(); ++x)
            look.nBox = std::max(look.nBox, std::abs(qGray(empty.pixel(x, y)) - qGray(around)));
    box.setChecked(bChecked);
    box.setEnabled(bEnabled);
    return look;
}
