#pragma once
// Waiting in widget tests for an event, as WaitFor does.
#include "thumbs/ui/tests/WidgetTestSupport.h"

template <class Condition> bool WaitUntil(Condition condition, int nTimeoutMs = kEventWaitMs)
{
    return WaitFor(condition, nTimeoutMs);
}
