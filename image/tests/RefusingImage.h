#pragma once

#include "image/pixels/CAImageRGB16.h"

namespace image_test {

// A 16-bit image that counts the requests for its pixels and refuses them:
// a reader that asks before it has checked the file's bytes shows here
// without taking the memory.
class CRefusingImage : public CAImageRGB16 {
public:
    bool Allocate(uint32_t /*nWidth*/, uint32_t /*nHeight*/) override
    {
        ++m_nRequests;
        return false;
    }
    int m_nRequests = 0;
};

} // namespace image_test
