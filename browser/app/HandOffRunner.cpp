/*
 * Runs each editor send on a worker thread of its own and hands the outcome back through the post
 * function, where m_bBusy is cleared before onDone sees the result. Wait joins the last thread
 * both before a new one starts and in the destructor.
 */
#include "browser/app/HandOffRunner.h"

#include "platform/WorkerThread.h"

#include <utility>

CHandOffRunner::CHandOffRunner(CEditorHandOff& handOff, PostFn post)
    : m_handOff(handOff)
    , m_post(std::move(post))
{
}

CHandOffRunner::~CHandOffRunner()
{
    Wait();
}

void CHandOffRunner::Wait()
{
    if (m_pThread) {
        m_pThread->Join();
        m_pThread.reset();
    }
}

bool CHandOffRunner::Start(STransferList list, DoneFn onDone)
{
    if (m_bBusy)
        return false;
    Wait(); // the thread of the last send has delivered its outcome: it ends at once
    m_bBusy = true;
    m_pThread = std::make_unique<CWorkerThread>(
        [this, list = std::move(list), onDone = std::move(onDone)]() mutable {
            std::string strWhy;
            const EHandOff eResult = m_handOff.Send(list, &strWhy);
            // m_bBusy is cleared only in the posted call, so Start keeps refusing after the thread
            // has ended until the post has run.
            m_post([this, eResult, strWhy = std::move(strWhy), onDone = std::move(onDone)] {
                m_bBusy = false;
                if (onDone)
                    onDone(eResult, strWhy);
            });
            return static_cast<uint32_t>(eResult);
        },
        ThreadPriority::Normal);
    m_pThread->Resume();
    return true;
}
