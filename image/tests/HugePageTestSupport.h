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
        : m_p(MapHugePageAligned(nPages * kHugePageBytes))
        , m_nLength(nPages * kHugePageBytes)
    {
    }
    ~CHugeMapping()
    {
        if (m_p != nullptr)
            munmap(m_p, m_nLength);
    }
    CHugeMapping(const CHugeMapping&) = delete;
    CHugeMapping& operator=(const CHugeMapping&) = delete;
    uint8_t* Page(size_t i) const { return m_p + i * kHugePageBytes; }
    SHugePageRange Range() const { return { m_p, m_nLength }; }

private:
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
