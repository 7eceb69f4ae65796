/*
 * Holds the global application record and routes messages for the library. The worker count comes
 * from the processor count. Message boxes go first to the calling thread's override set by
 * CThreadMessageBoxes, then to the attached interface, and otherwise get a default answer.
 */
#include "image/core/AppServices.h"

#include "platform/WorkerThread.h"

#include <algorithm>
#include <cstring>

CAppServices g_app;

void InitWorkerThreadCount()
{
    const int n = GetProcessorCount();
    g_app.nWorkerThreads = n > 1 ? std::min(n, 32) : 1;
}

std::string FormatSystemError(int nError)
{
    char buffer[256] = {};
    // GNU strerror_r returns the text (which may not be in the buffer).
    const char* pText = strerror_r(nError, buffer, sizeof(buffer));
    if (pText == nullptr || pText[0] == '\0')
        return {};
    std::string strText(pText);
    // A prefix test: text beginning "Unknown error" counts as no text.
    if (strText.rfind("Unknown error", 0) == 0)
        return {};
    return strText;
}

namespace {
thread_local IMessageBoxes* t_pThreadBoxes = nullptr;
} // namespace

CThreadMessageBoxes::CThreadMessageBoxes(IMessageBoxes* pBoxes)
    : m_pPrevious(t_pThreadBoxes)
{
    t_pThreadBoxes = pBoxes;
}

CThreadMessageBoxes::~CThreadMessageBoxes()
{
    t_pThreadBoxes = m_pPrevious;
}

int32_t ShowMessageBox(const std::string& strText, uint32_t nType)
{
    if (t_pThreadBoxes != nullptr)
        return t_pThreadBoxes->MessageBox(strText, nType);
    if (g_app.pMessageBoxes != nullptr)
        return g_app.pMessageBoxes->MessageBox(strText, nType);
    // Only the button bits are compared, so MB_YESNO | MB_ICONQUESTION (0x24) gives IDNO; every
    // other type answers IDOK.
    return (nType & 0xF) == MB_YESNO ? IDNO : IDOK;
}

int32_t ShowErrorMessage(const std::string& strText)
{
    return ShowMessageBox(strText, MB_OK | MB_ICONERROR);
}
