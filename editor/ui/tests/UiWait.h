#pragma once
// Waiting in widget tests, with a shorter default than WaitFor's.
#include "thumbs/ui/tests/WidgetTestSupport.h"

template <class Condition> bool WaitUntil(Condition condition, int nTimeoutMs = 5000)
{
    return WaitFor(condition, nTimeoutMs);
}
