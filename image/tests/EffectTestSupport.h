#pragma once
// Test support shared by the effect tests: a task whose stop event is
// already set, an effect that stops itself mid-run, and a fixture that
// restores the application's worker-thread count and GPU switch after each
// test.

#include "image/AppServices.h"
#include "image/CAImageEffect.h"
#include "image/CTaskProgress.h"
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <cstdint>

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
