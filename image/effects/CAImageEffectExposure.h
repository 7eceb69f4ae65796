#pragma once
// Exposure change on 16-bit RGB images through one table (see
// CAImageEffectLUT.h for images and in-place use). m_nExposure picks the
// curve: 0 none, 10, 20 and 30 brighter, -10 and -20 darker
// (BuildExposureTable); any other code applies the identity.
//
// The table lives in the work buffer (kBufferBytes: the 32-bit code it was
// built for, then the 65536 entries), so it is built once and reused by later
// runs with the same code; a new buffer is always rebuilt. Run returns -2 when
// the buffer cannot be had.

#include "image/effects/CAImageEffectLUT.h"

#include <cstdint>

class CAImageEffectExposure : public CAImageEffectLUT_RGB16 {
public:
    static constexpr uint32_t kBufferBytes = 4 + kLutSize * sizeof(uint16_t);
    // Cached code of a buffer that holds no table yet.
    static constexpr int32_t kNoTableCode = 99;

    uint32_t GetBufferSize(
        CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageDst, int32_t nWorkerThreads) override;
    void OnBufferChanged() override;
    int Prepare(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst,
        CTaskProgress* pTask) override;
    // Fills pLut, or with pLut null the work buffer's table (false when there
    // is no buffer yet), for m_nExposure; false for a code that is not listed
    // (the table is then the identity).
    bool BuildLUT(uint16_t* pLut, void* pReserved1, void* pReserved2) override;

    int32_t m_nExposure = 0;

private:
    bool HasBuffer() const { return m_pBuffer != nullptr && m_nBufferSize >= kBufferBytes; }
    uint16_t* BufferTable() const { return reinterpret_cast<uint16_t*>(m_pBuffer + 4); }
    int32_t GetCachedCode() const;
    void SetCachedCode(int32_t nCode);
};
