#pragma once
// Test support shared by the effect tests: a task whose stop event is
// already set, an effect that stops itself mid-run, a fixture that restores
// the application's worker-thread count and GPU switch after each test, and
// the check that the band count never changes an effect's result.

#include "image/core/AppServices.h"
#include "image/core/CAImage.h"
#include "image/core/CTaskProgress.h"
#include "image/effects/CAImageEffect.h"
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct SStoppedTask {
    SStoppedTask()
    {
        stop.SetEvent();
        task.m_pStopEvent = &stop;
    }
    CEventReset stop;
    CTaskProgress task;
};

class CAppStateFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_nSavedWorkers = g_app.nWorkerThreads;
        m_nSavedGpu = g_app.gpu.nUseGpu;
    }
    void TearDown() override
    {
        g_app.nWorkerThreads = m_nSavedWorkers;
        g_app.gpu.nUseGpu = m_nSavedGpu;
    }

private:
    int32_t m_nSavedWorkers = 1;
    int32_t m_nSavedGpu = 0;
};

// An effect that sets its task's stop event when band m_nStopBand starts,
// then does that band's work: a stop in the middle of a run.
template <class TEffect> class CStopAtBand : public TEffect {
public:
    int ProcessRows(EffectJob* pJob) override
    {
        if (pJob->nThread == m_nStopBand)
            pJob->pTask->m_pStopEvent->SetEvent();
        return TEffect::ProcessRows(pJob);
    }
    int32_t m_nStopBand = -1;
};

// Runs the effect with 1, 2, 3, 7 and 32 bands, out of place into a cleared
// image (with progress) and in place on a fresh image, and expects the
// content of reference each time. fnMake makes a new image holding the
// source's pixels; fnContent gives what is compared.
template <class TContent>
void ExpectSameForEveryBandCount(CAImageEffect& effect, CAImage& source, const CAImage& reference,
    const std::function<std::unique_ptr<CAImage>()>& fnMake, const std::function<TContent(const CAImage&)>& fnContent,
    const std::string& strLabel)
{
    const TContent expected = fnContent(reference);
    for (int nBands : { 1, 2, 3, 7, 32 }) {
        auto out = fnMake();
        out->Fill(0);
        ASSERT_EQ(1, effect.Run(&source, nullptr, nullptr, out.get(), nullptr, true, true, nBands));
        EXPECT_EQ(expected, fnContent(*out)) << strLabel << ", " << nBands << " bands";
        auto inPlace = fnMake();
        ASSERT_EQ(1, effect.Run(inPlace.get(), nullptr, nullptr, inPlace.get(), nullptr, false, false, nBands));
        EXPECT_EQ(expected, fnContent(*inPlace)) << strLabel << " in place, " << nBands << " bands";
    }
}
