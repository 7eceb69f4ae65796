// The busy count behind the main window's indicator.
#include "common/BusyCounter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SBusyCase {
    const char* pszName;
    // '+' a start, '-' an end.
    std::string strPosts;
    // After each post: the indicator runs.
    std::string strRunning;
    int32_t nFinalCount;
};

TEST(BusyCounter, TheIndicatorRunsWhileTheCountIsAboveZero)
{
    const std::vector<SBusyCase> cases = {
        { "one worker", "+-", "10", 0 },
        { "two overlapping workers", "++--", "1110", 0 },
        { "two starts, one end, then another start", "++-+---", "1111100", 0 },
        // An end without a start leaves the count at 0: the next start
        // turns the indicator on (a count of -1 kept it off).
        { "an extra end", "+--+-", "10010", 0 },
        { "ends before any start", "---+", "0001", 1 },
    };
    for (const SBusyCase& c : cases) {
        CBusyCounter counter;
        bool bRunning = false;
        std::string strSeen;
        for (char post : c.strPosts) {
            switch (counter.OnThumbBusy(post == '+', bRunning)) {
            case CBusyCounter::EAction::Start:
                EXPECT_FALSE(bRunning) << c.pszName << ": started twice";
                bRunning = true;
                break;
            case CBusyCounter::EAction::Stop:
                EXPECT_TRUE(bRunning) << c.pszName << ": stopped while stopped";
                bRunning = false;
                break;
            case CBusyCounter::EAction::None:
                break;
            }
            EXPECT_GE(counter.GetCount(), 0) << c.pszName;
            strSeen += bRunning ? '1' : '0';
        }
        EXPECT_EQ(strSeen, c.strRunning) << c.pszName;
        EXPECT_EQ(counter.GetCount(), c.nFinalCount) << c.pszName;
    }
}

TEST(BusyCounter, AnIndicatorAlreadyRunningIsNotStartedAgain)
{
    CBusyCounter counter;
    EXPECT_EQ(counter.OnThumbBusy(true, true), CBusyCounter::EAction::None);
    EXPECT_TRUE(counter.IsAnimating());
    EXPECT_EQ(counter.OnThumbBusy(false, true), CBusyCounter::EAction::Stop);
}

} // namespace
