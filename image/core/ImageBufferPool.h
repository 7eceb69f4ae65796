#pragma once
// Large pixel buffers kept for reuse. A run of the processing chain makes
// and frees full-size images over and over; each fresh buffer costs a page
// fault and a page the kernel zeroes for every page of it. Buffers of at
// least kMinPooledBytes that an image frees are kept instead, and the next
// request takes, of the kept buffers it fits in, the one with the fewest
// pages to be mapped afresh for it (pages given back, by the pool or by the
// buffer's last user, are mapped again on the next write), the smallest of
// those, so a run maps its working set about once.
//
// The pool keeps the process about as small as it would be without it: of
// a kept buffer larger than the request it serves, the whole pages past the
// request stay kept as a buffer of their own only while the process holds
// clearly less than its peak so far, and go back to the system otherwise;
// a request that no kept buffer fits first returns the oldest kept
// buffers, at least as many bytes as it asks for. Kept buffers are returned
// too once no pooled buffer is in use any more (the work that needed them
// is over), and beyond kMaxKeptBytes.
//
// Reused buffers hold whatever their last image left there, like any heap
// memory. Thread-safe. Under the address sanitizer kept buffers are
// poisoned, so a use after free is still reported.

#include <cstddef>
#include <cstdint>

constexpr size_t kMinPooledBytes = size_t(8) << 20;
constexpr size_t kMaxKeptBytes = size_t(2) << 30;

// A buffer of at least nBytes (aligned to 32 bytes), kept or new; null when
// memory is short.
uint8_t* TakeImageBuffer(size_t nBytes);
// Gives back a buffer of TakeImageBuffer (null is ignored).
void GiveImageBuffer(uint8_t* p);
// Returns every kept buffer to the system.
void ReleaseKeptImageBuffers();

// While one lives (say, for a batch of many sets), kept buffers stay when
// the last pooled buffer in use is given back and when
// ReleaseKeptImageBuffersUnlessHeld is called: the images of the next set
// take them over. When the last hold ends, every kept buffer goes back to
// the system.
class CKeptImageBuffersHold {
public:
    CKeptImageBuffersHold();
    ~CKeptImageBuffersHold();
    CKeptImageBuffersHold(const CKeptImageBuffersHold&) = delete;
    CKeptImageBuffersHold& operator=(const CKeptImageBuffersHold&) = delete;
};

// ReleaseKeptImageBuffers unless a hold lives.
void ReleaseKeptImageBuffersUnlessHeld();

// While an active one lives on a thread, the buffers TakeImageBuffer maps
// afresh for that thread take small pages instead of huge ones: for the
// images files are decoded into. They are a run's first buffers, made of
// memory the system has not handed out for a while. Which page size maps
// such memory faster depends on the system, most of all under a virtual
// machine: on one whose host backs the guest's memory only once it is
// written, fresh memory took about four times as long in huge pages as in
// small ones (3.0 against 0.8 ms a MiB); on another, whose every small-page
// fault is costly, small pages took 2.5 ms a MiB and huge ones 0.06 to 1.4.
// Memory given back and mapped again soon after maps fastest in huge pages
// on both, as do the buffers made later in a run. A scope made without an
// argument is active where SmallPagesMapFreshMemoryFaster. Kept buffers
// serve requests inside a scope as they are.
class CSmallPageBuffersScope {
public:
    CSmallPageBuffersScope();
    explicit CSmallPageBuffersScope(bool bActive);
    ~CSmallPageBuffersScope();
    CSmallPageBuffersScope(const CSmallPageBuffersScope&) = delete;
    CSmallPageBuffersScope& operator=(const CSmallPageBuffersScope&) = delete;

private:
    bool m_bActive;
};

// Whether memory the process never touched maps faster in small pages than
// in huge ones here: timed once, the first time it is asked, by writing a
// huge page's worth of it each way (a few milliseconds).
bool SmallPagesMapFreshMemoryFaster();

// The bytes the process holds in memory now; 0 where the system does not
// tell.
size_t ResidentBytesNow();

// The most bytes the process has held in memory so far; 0 where the system
// does not tell.
size_t PeakResidentBytes();

// For whole pages of a pooled buffer in use whose contents are no longer
// needed (ReleaseWholePages): gives them back to the system, unless the
// process holds clearly less than nCeiling bytes (say, its peak before the
// work that frees them began) with them. Then they stay where they are, and
// once the buffer is back in the pool a request takes them over instead of
// having fresh pages mapped and zeroed (TakeImageBuffer moves the pages of
// kept buffers into the empty pages of the one it returns). Returns true
// when they were given back. Under the address sanitizer they always are.
bool ReleasePagesUnlessBelow(void* p, size_t nBytes, size_t nCeiling);

// Sets the process's malloc up for image work; called once at the start of
// a program, before its threads. Blocks of kMinPooledBytes and more (effect
// work buffers, whole images) come from the system and go back to it when
// freed; smaller ones are taken from malloc's heaps, of which up to
// kMaxHeapSlackBytes freed at a heap's end stay for the next blocks.
// Otherwise malloc serves every block up to the largest one it ever gave
// back from its heaps, and the heaps of the worker threads keep the space
// of such blocks after they are freed: a long batch grew by some 20 MiB a
// set. No effect under the address sanitizer (it has its own allocator).
constexpr size_t kMaxHeapSlackBytes = size_t(32) << 20;
void InitImageMemory();

// What the pool holds now.
struct SImageBufferPoolState {
    size_t nKeptBuffers = 0;
    size_t nKeptBytes = 0;
    size_t nBuffersInUse = 0;
};
SImageBufferPoolState ImageBufferPoolState();
