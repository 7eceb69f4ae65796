// The programs' one look, as the window tests' application has it: a dark
// palette everywhere, check boxes whose unticked, ticked and disabled states
// differ at a glance, and picture buttons whose white pictures stay visible
// when hovered, pressed or checked; popup notifications whose text reads
// well against their background.
#include "common/ui/AppTheme.h"
#include "common/ColorRef.h"
#include "editor/app/dialogs/PopupNotification.h"
#include "editor/app/tests/TestQtApp.h"
#include "image/core/Strings.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace {

class AppTheme : public ::testing::Test {
protected:
    CTestQtApp m_qt;
};

// Mean colour of a rectangle of a picture.
QColor Mean(const QImage& image, const QRect& rect)
{
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            r += c.red();
            g += c.green();
            b += c.blue();
            ++n;
        }
    return n == 0 ? QColor() : QColor(int(r / n), int(g / n), int(b / n));
}

int Distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// A white picture on a transparent ground, as the programs' picture buttons
// carry them.
QIcon WhitePicture()
{
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.fillRect(QRect(2, 6, 12, 4), Qt::white);
    painter.fillRect(QRect(6, 2, 4, 12), Qt::white);
    return QIcon(picture);
}

TEST_F(AppTheme, EveryWindowOfTheApplicationTakesTheDarkPalette)
{
    ASSERT_NE(qobject_cast<CAppStyle*>(QApplication::style()), nullptr) << "the programs' style";
    const QPalette palette = QApplication::palette();
    EXPECT_EQ(palette.color(QPalette::Window), ColorFromRef(kThemeWindowColor));
    EXPECT_EQ(palette.color(QPalette::Base), ColorFromRef(kThemeBaseColor));
    EXPECT_EQ(palette.color(QPalette::WindowText), ColorFromRef(kThemeTextColor));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::WindowText), ColorFromRef(kThemeDisabledTextColor));
    // Menus, dialogs and tool bars made anywhere in the program are dark.
    QMenu menu;
    QDialog dialog;
    QToolBar bar;
    for (QWidget* pWidget : std::array<QWidget*, 3> { &menu, &dialog, &bar })
        EXPECT_LT(pWidget->palette().color(QPalette::Window).lightness(), 60) << pWidget->metaObject()->className();
}

// Each pair of the four states of a check box looks different, and the
// ticked box is the accent colour only while it can be used.
TEST_F(AppTheme, CheckBoxStatesDifferAtAGlance)
{
    QWidget window;
    auto* pLayout = new QVBoxLayout(&window);
    struct SState {
        const char* pszName;
        bool bTicked;
        bool bEnabled;
        QCheckBox* pBox = nullptr;
        QImage indicator;
    };
    std::array<SState, 4> states { { { "unticked", false, true, nullptr, {} }, { "ticked", true, true, nullptr, {} },
        { "disabled unticked", false, false, nullptr, {} }, { "disabled ticked", true, false, nullptr, {} } } };
    for (SState& state : states) {
        state.pBox = new QCheckBox(QString::fromLatin1(state.pszName), &window);
        state.pBox->setChecked(state.bTicked);
        state.pBox->setEnabled(state.bEnabled);
        pLayout->addWidget(state.pBox);
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kEventWaitMs));
    for (SState& state : states) {
        QStyleOptionButton option;
        option.initFrom(state.pBox);
        const QRect indicator = state.pBox->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, state.pBox);
        state.indicator = state.pBox->grab().toImage().copy(indicator).convertToFormat(QImage::Format_RGB32);
    }
    // The share of the box's pixels that differ clearly between two states.
    auto differing = [](const QImage& a, const QImage& b) {
        int nDiffer = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                nDiffer += Distance(a.pixelColor(x, y), b.pixelColor(x, y)) >= 90 ? 1 : 0;
        return nDiffer * 100 / std::max(1, a.width() * a.height());
    };
    for (size_t i = 0; i < states.size(); ++i)
        for (size_t j = i + 1; j < states.size(); ++j)
            EXPECT_GE(differing(states[i].indicator, states[j].indicator), 10)
                << states[i].pszName << " and " << states[j].pszName << " look alike";
    const QColor accent = ColorFromRef(kThemeAccentColor);
    const QRect inside = states[1].indicator.rect().adjusted(2, 2, -2, -2);
    EXPECT_LT(Distance(Mean(states[1].indicator, inside), accent), 140) << "ticked: the accent with its tick";
    EXPECT_GT(Distance(Mean(states[3].indicator, inside), accent), 200) << "disabled ticked: grey";
    ASSERT_TRUE(window.grab().save(QString::fromStdString(ScreenshotPath("theme-check-boxes.png"))));
}

// A picture button drawn at rest, hovered, pressed and checked: in every
// state its white picture stands out from the panel behind it.
TEST_F(AppTheme, PictureButtonsKeepTheirPictureWhenHoveredPressedOrChecked)
{
    QToolBar bar;
    bar.setIconSize(QSize(16, 16));
    QAction* pAction = bar.addAction(WhitePicture(), QStringLiteral("Add"));
    pAction->setCheckable(true);
    auto* pButton = qobject_cast<QToolButton*>(bar.widgetForAction(pAction));
    ASSERT_NE(pButton, nullptr);
    ASSERT_TRUE(pButton->autoRaise());
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar, kEventWaitMs));

    const struct {
        const char* pszState;
        QStyle::State state;
    } cases[] = {
        { "at rest", QStyle::State_Enabled },
        { "hovered", QStyle::State_Enabled | QStyle::State_MouseOver | QStyle::State_Raised },
        { "pressed", QStyle::State_Enabled | QStyle::State_MouseOver | QStyle::State_Sunken },
        { "checked", QStyle::State_Enabled | QStyle::State_On },
    };
    QImage panels(pButton->size().width() * 4, pButton->size().height(), QImage::Format_RGB32);
    panels.fill(bar.palette().color(QPalette::Window));
    for (size_t i = 0; i < std::size(cases); ++i) {
        QStyleOptionToolButton option;
        option.initFrom(pButton);
        option.rect = QRect(QPoint(0, 0), pButton->size());
        option.subControls = QStyle::SC_ToolButton;
        option.activeSubControls = QStyle::SC_None;
        option.features = QStyleOptionToolButton::None;
        option.toolButtonStyle = Qt::ToolButtonIconOnly;
        option.icon = pAction->icon();
        option.iconSize = QSize(16, 16);
        option.state = cases[i].state | QStyle::State_AutoRaise;
        QImage image(option.rect.size(), QImage::Format_RGB32);
        image.fill(bar.palette().color(QPalette::Window));
        {
            QPainter painter(&image);
            pButton->style()->drawComplexControl(QStyle::CC_ToolButton, &option, &painter, pButton);
        }
        QPainter(&panels).drawImage(static_cast<int>(i) * image.width(), 0, image);
        // The picture's middle and the panel's corner, inside the frame.
        const QPoint centre = option.rect.center();
        const QColor picture = image.pixelColor(centre);
        const QColor panel = image.pixelColor(3, 3);
        EXPECT_GE(picture.lightness(), 230) << cases[i].pszState << ": the picture is drawn as it is";
        EXPECT_LE(panel.lightness(), 110) << cases[i].pszState << ": a dark panel behind the white picture";
    }
    ASSERT_TRUE(panels.save(QString::fromStdString(ScreenshotPath("theme-picture-button-states.png"))));
}

// The relative luminance of an sRGB colour, and the contrast ratio of two
// colours, (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for
// black on white; 4.5 is the least for reading body text.
double Luminance(const QColor& colour)
{
    auto linear = [](int nValue) {
        const double f = nValue / 255.0;
        return f <= 0.04045 ? f / 12.92 : std::pow((f + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) + 0.0722 * linear(colour.blue());
}

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double fA = Luminance(a), fB = Luminance(b);
    return (std::max(fA, fB) + 0.05) / (std::min(fA, fB) + 0.05);
}

// A popup notification as a load error, a refused image and a saved default
// show it: its text, measured on the painted popup, stands out from the
// background around it. The background is the colour most pixels of the
// text's box have; the text's colour is that of the box's pixel farthest
// from it (a glyph's edges only blend the two).
TEST_F(AppTheme, PopupNotificationsAreReadable)
{
    QWidget owner;
    owner.resize(900, 500);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner, kEventWaitMs));
    const int64_t nShown = CPopupNotification::kFadeMs + 1; // fully faded in
    const struct {
        const char* pszName;
        std::string strText;
        int32_t nIconId;
    } cases[] = {
        { "load error", "File not found\n/home/photographer/Pictures/2024 Iceland/bracket_0001.CR2", IDI_WARNING },
        { "refused image", vxstr::kCmykJpegNotSupported, IDI_ERROR },
        { "refused image", vxstr::kLabTiffNotSupported, IDI_ERROR },
        { "saved defaults", "/home/photographer/Presets/Defaults.vxh", IDI_INFORMATION },
    };
    QImage sheet;
    for (const auto& c : cases) {
        CPopupNotification popup(c.strText, &owner, c.nIconId, [&] { return nShown; });
        popup.Popup();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup, kEventWaitMs)) << c.pszName;
        const QImage picture = popup.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect box = popup.GetTextRect() & picture.rect();
        ASSERT_FALSE(box.isEmpty()) << c.pszName;
        std::map<QRgb, int> counts;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                ++counts[picture.pixel(x, y)];
        const auto most = std::max_element(
            counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        const QColor background = QColor::fromRgb(most->first);
        QColor text = background;
        int nTextPixels = 0;
        for (const auto& [rgb, nCount] : counts) {
            if (ContrastRatio(QColor::fromRgb(rgb), background) > ContrastRatio(text, background))
                text = QColor::fromRgb(rgb);
            if (ContrastRatio(QColor::fromRgb(rgb), background) >= 2.0)
                nTextPixels += nCount;
        }
        const double fRatio = ContrastRatio(text, background);
        EXPECT_GE(fRatio, 4.5) << c.pszName << ": text " << text.name().toStdString() << " on "
                               << background.name().toStdString();
        EXPECT_GE(nTextPixels * 100, box.width() * box.height() * 3) << c.pszName << ": the text is drawn";
        if (sheet.isNull()) {
            sheet = QImage(owner.width(), 10, QImage::Format_RGB32);
            sheet.fill(owner.palette().color(QPalette::Window));
        }
        QImage grown(sheet.width(), sheet.height() + picture.height() + 10, QImage::Format_RGB32);
        grown.fill(owner.palette().color(QPalette::Window));
        QPainter painter(&grown);
        painter.drawImage(0, 0, sheet);
        painter.drawImage(10, sheet.height(), picture);
        painter.end();
        sheet = grown;
    }
    ASSERT_TRUE(sheet.save(QString::fromStdString(ScreenshotPath("editor-popup-notifications.png"))));
}

} // namespace
