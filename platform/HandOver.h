#pragma once
// Calls queued from a worker thread to the window thread travel through the
// toolkit's event queue, whose locks ThreadSanitizer cannot see (the toolkit
// is not built with it): what the worker wrote before queueing, the call
// object included, would look unordered with what the call reads.
// HandedOver(fn) wraps such a call so that the checker sees the queue's
// order: building the wrapped call (which the queueing function does after it
// has allocated the call object) releases the sending thread's writes, and
// the call acquires them before it touches its captures. The call object is
// freed by whichever thread lets it go last, often the worker once the call
// has run: the call releases again when it is done, and a mark acquires
// when it goes, so that freeing the call follows the call's reads. Every
// queue of the window thread is one lock to the checker, as the toolkit's
// queue of posted events is one lock per receiving thread. Outside ThreadSanitizer builds
// HandedOver returns the call itself.

#include <utility>

#if defined(__SANITIZE_THREAD__)
#define VX_HAND_OVER_MARKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VX_HAND_OVER_MARKS 1
#endif
#endif

#ifdef VX_HAND_OVER_MARKS
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);

class CHandOverMark {
public:
    CHandOverMark() { Release(); }
    CHandOverMark(const CHandOverMark&) { Release(); }
    CHandOverMark& operator=(const CHandOverMark&)
    {
        Release();
        return *this;
    }
    ~CHandOverMark() { __tsan_acquire(&s_key); }

    static void Received() { __tsan_acquire(&s_key); }
    static void Release() { __tsan_release(&s_key); }

private:
    static inline char s_key = 0;
};

template <class F> auto HandedOver(F&& fn)
{
    // The mark is captured last, so it is built after the call it travels
    // with.
    return [fn = std::forward<F>(fn), mark = CHandOverMark()] {
        CHandOverMark::Received();
        fn();
        CHandOverMark::Release();
    };
}
#else
template <class F> F&& HandedOver(F&& fn)
{
    return std::forward<F>(fn);
}
#endif
