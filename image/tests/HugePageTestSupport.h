#pragma once
// Whole huge pages for the tests of the code that moves pages between
// mappings.

#include "image/core/HugePages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

namespace image_test {

// A private anonymous mapping of whole huge pages, aligned to one.
class CHugeMapping {
public:
    explicit CHugeMapping(size_t nPages)
        : m_nLength(nPages * kHugePageBytes)
    {
        m_pMap = mmap(nullptr, m_nLength + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_pMap != MAP_FAILED)
            m_p = reinterpret_cast<uint8_t*>(
                (reinterpret_cast<uintptr_t>(m_pMap) + kHugePageBytes - 1) & ~(uintptr_t(kHugePageBytes) - 1));
    }
    ~CHugeMapping()
    {
        if (m_pMap != MAP_FAILED)
            munmap(m_pMap, m_nLength + kHugePageBytes);
    }
    CHugeMapping(const CHugeMapping&) = delete;
    CHugeMapping& operator=(const CHugeMapping&) = delete;
    uint8_t* Page(size_t i) const { return m_p + i * kHugePageBytes; }
    SHugePageRange Range() const { return { m_p, m_nLength }; }

private:
    void* m_pMap = MAP_FAILED;
    uint8_t* m_p = nullptr;
    size_t m_nLength = 0;
};

// Whether this system moves pages between mappings (MoveWholePage).
inline bool SystemMovesPages()
{
    CHugeMapping from(1), to(1);
    std::memset(from.Page(0), 1, kHugePageBytes);
    return MoveWholePage(from.Page(0), to.Page(0)) && to.Page(0)[0] == 1;
}

} // namespace image_test
