// Thumbnail controls destroyed while their loader threads are loading: the
// list control, the group list, a control derived from it with a load step
// and members of its own (as the editor's strip is), and the folder view over
// real files. Each stops its loaders before any part of it is taken down:
// AddressSanitizer reports a loader that still reaches the members of a
// derived control already destroyed, ThreadSanitizer one that still calls
// LoadItem while the destructors replace the object's vtable.
#include "thumbs/CThumbItemGroup.h"
#include "thumbs/ui/CFilesIcons.h"
#include "thumbs/ui/CThumbFileCtrl.h"
#include "thumbs/ui/CThumbGroupCtrl.h"
#include "thumbs/ui/tests/FolderFixture.h"
#include "thumbs/ui/tests/TestQtApp.h"
#include "thumbs/ui/tests/WidgetTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

using thumbs_ui_test::CPictureFolder;

namespace {

constexpr int kThreads = 4;

// Counts the loads of the items. Each load ends at once as stopped, so that
// the item goes back to the head of the queue: the loader threads call the
// control's LoadItem over and over until they are told to stop.
struct SLoads {
    std::atomic<int> nCount { 0 };

    int32_t Load()
    {
        ++nCount;
        return THUMB_STOPPED;
    }
};

class CEndlessItem : public CThumbItem {
public:
    explicit CEndlessItem(SLoads& loads)
        : m_loads(loads)
    {
    }
    int32_t LoadThumbnail(uint64_t, int32_t, CEvent*, bool, const CColorProfile*) override { return m_loads.Load(); }

private:
    SLoads& m_loads;
};

class CEndlessGroup : public CThumbItemGroup {
public:
    explicit CEndlessGroup(SLoads& loads)
        : m_loads(loads)
    {
    }
    int32_t LoadThumbnail(uint64_t, int32_t, CEvent*, bool, const CColorProfile*) override { return m_loads.Load(); }

private:
    SLoads& m_loads;
};

// A group list with a load step and members of its own (a count on the
// heap), which it stops its loaders before they go.
class CCountingGroupCtrl : public CThumbGroupCtrl {
public:
    ~CCountingGroupCtrl() override { StopLoaders(true); }

protected:
    int32_t LoadItem(CThumbItem* pItem, CEvent* pStop) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_loads[0];
        }
        return CThumbGroupCtrl::LoadItem(pItem, pStop);
    }

private:
    std::mutex m_mutex;
    std::vector<int64_t> m_loads = std::vector<int64_t>(1, 0);
};

class ThumbCtrlTeardownTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_icons.Init()); }

    // Shows the control with its loaders going round the items, destroys it
    // while they do, and sees that none is left running.
    void DestroyWhileLoading(std::unique_ptr<CThumbCtrl> pCtrl, SLoads& loads)
    {
        pCtrl->resize(400, 300);
        pCtrl->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pCtrl.get(), kEventWaitMs));
        ASSERT_TRUE(WaitFor([&] { return loads.nCount.load() >= 4 * kThreads; }));
        pCtrl.reset();
        const int nCount = loads.nCount.load();
        QTest::qWait(20);
        EXPECT_EQ(loads.nCount.load(), nCount) << "no loader outlives its control";
    }

    CTestQtApp m_app;
    CFilesIcons m_icons;
};

} // namespace

TEST_F(ThumbCtrlTeardownTest, ListControlsGoWhileTheirLoadersLoad)
{
    {
        SLoads loads;
        auto pCtrl = std::make_unique<CThumbCtrl>();
        pCtrl->SetThreadCount(kThreads);
        for (int i = 0; i < 24; ++i)
            pCtrl->AppendOwnedItem(std::make_unique<CEndlessItem>(loads));
        pCtrl->StartLoaders();
        DestroyWhileLoading(std::move(pCtrl), loads);
    }
    for (bool bDerived : { false, true }) {
        SLoads loads;
        std::unique_ptr<CThumbGroupCtrl> pCtrl
            = bDerived ? std::make_unique<CCountingGroupCtrl>() : std::make_unique<CThumbGroupCtrl>();
        pCtrl->SetIconList(&m_icons);
        pCtrl->SetThreadCount(kThreads);
        pCtrl->SetThumbSize(96, true);
        std::vector<std::unique_ptr<CThumbItemGroup>> rows;
        for (int i = 0; i < 24; ++i)
            rows.push_back(std::make_unique<CEndlessGroup>(loads));
        ASSERT_TRUE(pCtrl->InsertItemsAt(-1, std::move(rows)));
        DestroyWhileLoading(std::move(pCtrl), loads);
    }
}

TEST_F(ThumbCtrlTeardownTest, FolderViewGoesWhileItsLoadersDecode)
{
    CPictureFolder folder;
    ASSERT_TRUE(folder.IsValid());
    ASSERT_TRUE(folder.WriteMany(48));
    for (int nRound = 0; nRound < 3; ++nRound) {
        auto pView = std::make_unique<CThumbFileCtrl>();
        pView->SetIconList(&m_icons);
        pView->SetThreadCount(kThreads);
        pView->SetWatch(true);
        pView->resize(400, 300);
        pView->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pView.get(), kEventWaitMs));
        ASSERT_TRUE(pView->SetFolder(folder.Path()));
        ASSERT_TRUE(WaitFor([&] {
            pView->HandOverScan();
            return pView->GetRowCount() > 0;
        }));
        // The first round goes once a picture has come, the others right
        // after the hand-over, while the queue is still long.
        if (nRound == 0) {
            ASSERT_TRUE(WaitFor([&] {
                for (int nRow = 0; nRow < pView->GetRowCount(); ++nRow) {
                    if (pView->GetItem(nRow)->HasThumbnail())
                        return true;
                }
                return false;
            }));
        }
        EXPECT_TRUE(pView->AreLoadersRunning());
        pView.reset();
    }
}
