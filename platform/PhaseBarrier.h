#pragma once
// A barrier between the phases of one multi-threaded run. Every band calls
// Wait between two phases; the call returns when all bands have arrived, when
// the stop event is set, or when the barrier was abandoned by a band that
// failed (so that the others end instead of waiting for ever). Reusable for
// any number of phases.

#include "platform/Event.h"

#include <cstdint>

class CPhaseBarrier {
public:
    CPhaseBarrier(int32_t nThreads, CEvent* pStop);
    CPhaseBarrier(const CPhaseBarrier&) = delete;
    CPhaseBarrier& operator=(const CPhaseBarrier&) = delete;
    ~CPhaseBarrier();

    // True when every band arrived; false when released by the stop event or
    // by Abandon. With one band or fewer it returns true at once.
    bool Wait();
    // Releases every present and future waiter; Wait returns false from now on.
    void Abandon();
    bool IsAbandoned() const;
    int32_t GetThreadCount() const { return m_nThreads; }

private:
    const int32_t m_nThreads;
    CEvent* const m_pStop;
    mutable SEventListener m_listener;
    int32_t m_nWaiting = 0;
    uint64_t m_nGeneration = 0;
    bool m_bAbandoned = false;
};
