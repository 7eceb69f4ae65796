#pragma once
// Rows claimed as their claimants become free instead of fixed bands: each
// claimant takes runs of up to nPerClaim of rows 0 .. nRows - 1 from next
// (shared by all of them, starting at 0) and calls fn(first, end) for each
// run, so that one held up by other work leaves its share to the others.
// Returns true once every row is taken, false as soon as fn returns false
// (a stop).

#include <atomic>

template <class T, class F> bool ForClaimedRows(std::atomic<T>& next, T nRows, T nPerClaim, F&& fn)
{
    for (;;) {
        const T nFirst = next.fetch_add(nPerClaim);
        if (nFirst >= nRows)
            return true;
        const T nEnd = nRows - nFirst < nPerClaim ? nRows : nFirst + nPerClaim;
        if (!fn(nFirst, nEnd))
            return false;
    }
}
