// Loader threads, the window thread's drawing and the cache thread on the
// same real items at once, as the thumbnail views run them.

#include "thumbs/CThumbItemFile.h"
#include "thumbs/FolderScan.h"
#include "thumbs/ThumbCache.h"
#include "thumbs/tests/ThumbTestSupport.h"

#include "platform/Event.h"

#include <QBuffer>
#include <QPainter>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using thumbs_test::CTempFolder;
using thumbs_test::CTestGuiApp;
using thumbs_test::PatternImage;

// Twelve pictures of different sizes, alternating JPEG and PNG, are scanned with the cache
// attached, then loaded, drawn and cached concurrently.
TEST(ThumbStress, LoadsDrawsAndCacheStoresAtOnce)
{
    CTestGuiApp app;
    CTempFolder folder("thumb-stress");
    for (int i = 0; i < 12; ++i) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        PatternImage(300 + 7 * i, 200 + 5 * i).save(&buffer, i % 2 == 0 ? "JPG" : "PNG");
        folder.Write("f" + std::to_string(i) + (i % 2 == 0 ? ".jpg" : ".png"), bytes.toStdString());
    }
    CThumbCache cache;
    SFolderScan scan;
    scan.strFolder = folder.Get().string();
    scan.pCache = &cache;
    std::vector<std::unique_ptr<CThumbItemFile>> items;
    ASSERT_EQ(ScanFolder(scan, nullptr, items), 1);
    ASSERT_EQ(items.size(), 12u);

    constexpr int kLoaders = 4;
    std::atomic<int> nRunning { kLoaders };
    std::atomic<int> nFailures { 0 };
    // The stop event is never set here, so every load must finish and return 1.
    CEvent stop(true, false);
    std::vector<std::thread> loaders;
    for (int t = 0; t < kLoaders; ++t) {
        loaders.emplace_back([&, t] {
            // Each item is loaded by one thread; sizes change between passes
            // so that drawing sees every kind of slot.
            for (int nPass = 0; nPass < 4; ++nPass) {
                const uint32_t nEdge = nPass % 2 == 0 ? 80 : 105;
                // Thread t takes items t, t + 4 and t + 8, so no two loaders share an item. Passes
                // alternate edges of 80 and 105, so the drawer sees both matching and mismatched
                // list bitmaps.
                for (size_t i = static_cast<size_t>(t); i < items.size(); i += kLoaders) {
                    CThumbItemFile& item = *items[i];
                    if (item.LoadThumbnail(PackSize(nEdge, nEdge), THUMB_SLOT_LIST, &stop, false, nullptr) != 1
                        || item.LoadThumbnail(PackSize(186, 186), THUMB_SLOT_TOOLTIP, &stop, false, nullptr) != 1) {
                        ++nFailures;
                    }
                }
            }
            // The cacher and the drawing loop both run until this count reaches zero.
            --nRunning;
        });
    }
    std::thread cacher([&] {
        while (nRunning.load() > 0) {
            for (auto& p : items) {
                // Each pass stores every item while the loaders are still replacing their bitmaps.
                cache.StoreItem(*p, 1);
            }
        }
    });
    QImage canvas(200, 200, QImage::Format_RGB32);
    int nDraws = 0;
    // The loop draws at least once, even if the loaders finish first.
    while (nRunning.load() > 0 || nDraws == 0) {
        QPainter painter(&canvas);
        for (auto& p : items) {
            QRect cell(0, 0, 82, 82);
            p->Draw(painter, cell, 0x464646, PackSize(80, 80), true, nDraws % 2 == 0, THUMB_SLOT_LIST);
            QRect tip(0, 0, 188, 188);
            p->Draw(painter, tip, kNoFrameColor, PackSize(186, 186), false, false, THUMB_SLOT_TOOLTIP);
            (void)p->GetToolTipText();
        }
        ++nDraws;
    }
    for (auto& t : loaders) {
        t.join();
    }
    cacher.join();
    EXPECT_EQ(nFailures.load(), 0);
    for (auto& p : items) {
        EXPECT_TRUE(p->HasThumbnail()) << p->GetName();
        EXPECT_FALSE(p->IsFailed()) << p->GetName();
        EXPECT_EQ(p->GetStage(), THUMB_STAGE_DECODED) << p->GetName();
    }
    // Every file's entry holds its picture (the limit of 1 byte keeps them all).
    std::vector<std::unique_ptr<CThumbItemFile>> again;
    // The second scan uses the same cache and loads nothing, so each thumbnail here comes from the
    // entries stored above.
    ASSERT_EQ(ScanFolder(scan, nullptr, again), 1);
    for (auto& p : again) {
        EXPECT_TRUE(p->HasThumbnail()) << p->GetName();
    }
}
