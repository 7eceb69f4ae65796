#pragma once
// Test support shared by the effect tests: a task whose stop event is
// already set, and a fixture that restores the application's worker-thread
// count and GPU switch after each test.

#include "image/AppServices.h"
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
