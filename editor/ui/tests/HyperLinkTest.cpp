/*
 * Tests CHyperLink through its public calls and real mouse events: how the shown text and the
 * target fall back on each other, which targets are opened, hover and click behaviour, and its
 * three background modes. The fixture swaps in an opener that only records each URL it is asked to
 * open, so no browser or mail client starts. Every test then checks that record in m_opened.
 */
#include "common/ui/CHyperLink.h"
#include "editor/app/tests/TestQtApp.h"
#include "editor/ui/tests/UiWait.h"

#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

class HyperLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetOpener hands back the opener it replaces; keeping it lets TearDown put it back, so
        // later tests get the opener that was there before.
        m_previous = CHyperLink::SetOpener([this](const QUrl& url) { m_opened.push_back(url.toString()); });
    }
    void TearDown() override { CHyperLink::SetOpener(m_previous); }

    // Declared first so the Qt application exists before any widget a test builds, and is
    // destroyed after them.
    CTestQtApp m_qt;
    std::vector<QString> m_opened;
    CHyperLink::Opener m_previous;
};

TEST_F(HyperLink, ATextWithoutTargetOpensItselfAndATargetWithoutTextIsShown)
{
    const struct {
        const char* pszText;
        const char* pszTarget;
        const char* pszShown;
        const char* pszOpened;
    } cases[] = {
        { "https://a.invalid/page", "", "https://a.invalid/page", "https://a.invalid/page" },
        { "", "mailto:someone@example.invalid", "mailto:someone@example.invalid", "mailto:someone@example.invalid" },
        { "Our page", "https://a.invalid/", "Our page", "https://a.invalid/" },
    };
    // An empty target falls back to the text, and empty text falls back to the target; with both
    // given, each keeps its own value.
    for (const auto& c : cases) {
        CHyperLink link;
        link.SetText(QString::fromUtf8(c.pszText));
        link.SetURL(QString::fromUtf8(c.pszTarget));
        EXPECT_EQ(link.GetText(), QString::fromUtf8(c.pszShown)) << c.pszText;
        EXPECT_EQ(link.GetURL(), QString::fromUtf8(c.pszOpened)) << c.pszText;
    }
}

TEST_F(HyperLink, OnlyWebAndMailLinksAreOpened)
{
    const struct {
        const char* pszTarget;
        bool bOpened;
    } cases[] = {
        { "https://a.invalid/x?y=1", true },
        { "HTTP://A.INVALID/", true },
        { "mailto:someone@example.invalid", true },
        { "Click here to visit the page", false }, // a text used as its own target
        { "file:///etc/passwd", false },
        { "/usr/bin/xterm", false },
        { "javascript:alert(1)", false },
        { "ftp://a.invalid/", false },
        { "https://", false },
        { "", false },
    };
    // The record is cleared for each case, so its size shows only whether this case opened
    // something. Only http(s) URLs with a host and mailto pass, and scheme case does not matter.
    for (const auto& c : cases) {
        m_opened.clear();
        CHyperLink link;
        link.SetURL(QString::fromUtf8(c.pszTarget));
        EXPECT_EQ(link.OpenTarget(), c.bOpened) << c.pszTarget;
        EXPECT_EQ(m_opened.size(), c.bOpened ? 1u : 0u) << c.pszTarget;
    }
}

TEST_F(HyperLink, HoverUnderlinesAndRecoloursAndAClickOpensTheTarget)
{
    QWidget parent;
    parent.resize(300, 100);
    // The parent owns the link and deletes it, so no delete is needed here.
    auto* pLink = new CHyperLink(&parent);
    pLink->SetText(QStringLiteral("Visit"));
    pLink->SetURL(QStringLiteral("https://a.invalid/home"));
    pLink->setGeometry(20, 20, 200, 20);
    parent.show();
    // The window must be exposed before synthetic mouse moves can produce hover changes.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent, kEventWaitMs));

    EXPECT_EQ(pLink->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(pLink->GetTextColor(), QColor(0, 0, 238)) << "default link colour 0xEE0000";
    EXPECT_FALSE(pLink->font().underline());

    QTest::mouseMove(pLink, QPoint(10, 10));
    EXPECT_TRUE(WaitUntil([&] { return pLink->IsHovering(); }));
    EXPECT_TRUE(pLink->font().underline());
    EXPECT_EQ(pLink->GetTextColor(), QColor(255, 0, 0)) << "default hover colour 0x0000FF";

    QTest::mouseClick(pLink, Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_TRUE(m_opened.empty()) << "only the left button opens the link";
    QTest::mouseClick(pLink, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_EQ(m_opened.size(), 1u);
    EXPECT_EQ(m_opened[0], QStringLiteral("https://a.invalid/home"));
    // A click ends the hover state even though the mouse is still over the link; a new move turns
    // it back on.
    EXPECT_FALSE(pLink->IsHovering()) << "back to the link colour until the mouse moves again";
    EXPECT_EQ(pLink->GetTextColor(), QColor(0, 0, 238));

    QTest::mouseMove(pLink, QPoint(12, 10));
    EXPECT_TRUE(WaitUntil([&] { return pLink->IsHovering(); }));
    // (280, 90) is outside the link's geometry (20..220, 20..40), so this move leaves the link.
    QTest::mouseMove(&parent, QPoint(280, 90));
    EXPECT_TRUE(WaitUntil([&] { return !pLink->IsHovering(); }));
    EXPECT_FALSE(pLink->font().underline());
    EXPECT_EQ(pLink->GetTextColor(), QColor(0, 0, 238));

    pLink->SetLinkColor(0xA0A0A0);
    // The low byte is red: 0x00A0FF gives red 0xFF, green 0xA0 and blue 0x00, which is QColor(255,
    // 160, 0).
    pLink->SetHoverColor(0x00A0FF);
    EXPECT_EQ(pLink->GetTextColor(), QColor(160, 160, 160));
    QTest::mouseMove(pLink, QPoint(10, 10));
    EXPECT_TRUE(WaitUntil([&] { return pLink->IsHovering(); }));
    EXPECT_EQ(pLink->GetTextColor(), QColor(255, 160, 0));
}

TEST_F(HyperLink, BackgroundIsTheButtonColourAColourOrThePictureBelow)
{
    QImage picture(300, 100, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixelColor(x, y, QColor(x % 256, y, 77));
    QWidget parent;
    parent.resize(picture.size());
    auto* pLink = new CHyperLink(&parent);
    pLink->SetText(QStringLiteral("a"));
    pLink->setGeometry(40, 30, 120, 24);
    const QPoint probe(110, 20); // a point of the link away from its text

    auto shownAt = [&](QPoint point) { return pLink->grab().toImage().pixelColor(point); };
    EXPECT_EQ(pLink->GetBackgroundMode(), CHyperLink::kBackgroundButtonFace);
    EXPECT_EQ(shownAt(probe), pLink->palette().color(QPalette::Button));
    // The same byte order applies as for the link colours: 0x00336699 becomes red 0x99, green
    // 0x66, blue 0x33.
    pLink->SetBackgroundMode(0x00336699);
    EXPECT_EQ(shownAt(probe), QColor(0x99, 0x66, 0x33));

    pLink->SetLinkFont(pLink->font());
    // The test expects that setting the font leaves the mode as kBackgroundPicture.
    EXPECT_EQ(pLink->GetBackgroundMode(), CHyperLink::kBackgroundPicture);
    pLink->SetBackgroundPicture(&picture);
    // Link pixels map to picture pixels shifted by the link's position (40, 30). The link's last
    // pixel (119, 23) therefore shows picture pixel (159, 53).
    EXPECT_EQ(shownAt(probe), picture.pixelColor(probe + QPoint(40, 30)));
    EXPECT_EQ(shownAt(QPoint(119, 23)), picture.pixelColor(159, 53));
}

} // namespace
