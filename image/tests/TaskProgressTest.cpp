/*
 * Checks CTaskProgress: the defaults of a new record, how step progress maps into a percent
 * sub-range, the double-buffered progress text read from another thread, the error text a failed
 * AllocBuffer leaves, and stop requests that follow an attached event.
 */
#include "image/core/CTaskProgress.h"

#include "platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace {

TEST(TaskProgress, NewRecordAndRangeMapping)
{
    CTaskProgress p;
    EXPECT_EQ(p.m_nPercent.load(), 0);
    EXPECT_EQ(p.GetProgressText(), "");
    EXPECT_EQ(p.GetErrorText(), "");
    EXPECT_EQ(p.GetRangeLow(), 0u);
    EXPECT_EQ(p.GetRangeHigh(), 100u);
    EXPECT_EQ(p.m_nKind, 0);

    p.SetRange(20, 60);
    p.SetStepProgress(50, 100);
    // Half of the range 20..60 is 20 + 50 * 40 / 100 = 40.
    EXPECT_EQ(p.m_nPercent.load(), 40);
    p.SetStepProgress(1, 3); // (1*100/3) = 33, 33 * 40 / 100 = 13
    // Adding the range's low end to the 13 worked out above gives 20 + 13 = 33.
    EXPECT_EQ(p.m_nPercent.load(), 33);
}

TEST(TaskProgress, ProgressTextIsDoubleBuffered)
{
    CTaskProgress p;
    p.SetProgressText("Loading");
    EXPECT_EQ(p.GetProgressText(), "Loading");
    // Each SetProgressText flips m_bAltText, so the first set leaves it true and the second false.
    EXPECT_TRUE(p.m_bAltText.load());
    p.SetProgressText("Merging");
    EXPECT_EQ(p.GetProgressText(), "Merging");
    EXPECT_FALSE(p.m_bAltText.load());

    // A reader on another thread always sees one of the whole texts.
    const std::string a(300, 'a'), b(500, 'b');
    std::atomic<bool> bTorn { false };
    CWorkerThread reader([&] {
        for (int i = 0; i < 2000; ++i) {
            std::string s = p.GetProgressText();
            // "Merging" is also accepted because the reader may run before the writer's first new
            // text.
            if (s != a && s != b && s != "Merging")
                bTorn = true;
        }
        return 0u;
    });
    reader.Resume();
    for (int i = 0; i < 2000; ++i)
        p.SetProgressText((i & 1) ? a : b);
    reader.Join();
    EXPECT_FALSE(bTorn.load());
}

TEST(TaskProgress, AllocBufferFailureSetsTheErrorText)
{
    CTaskProgress p;
    uint8_t* pOk = p.AllocBuffer(64);
    ASSERT_NE(pOk, nullptr);
    // The caller owns the buffer AllocBuffer returns and frees it with delete[].
    delete[] pOk;
    EXPECT_EQ(p.GetErrorText(), "");
    // SIZE_MAX / 2 bytes cannot be allocated, so the call returns null and records the error text.
    EXPECT_EQ(p.AllocBuffer(SIZE_MAX / 2), nullptr);
    EXPECT_EQ(p.GetErrorText(), "Not enough memory");
}

TEST(TaskProgress, StopRequestFollowsTheEvent)
{
    CTaskProgress p;
    // With no stop event attached, no stop is requested.
    EXPECT_FALSE(p.IsStopRequested());
    CEventReset stop;
    p.m_pStopEvent = &stop;
    EXPECT_FALSE(p.IsStopRequested());
    stop.SetEvent();
    EXPECT_TRUE(p.IsStopRequested());
}

} // namespace
