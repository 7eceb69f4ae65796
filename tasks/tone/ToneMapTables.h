#pragma once
// Arithmetic of the tone mapping: the tone table (tone curve, detail gain and
// levels curve, indexed by 16-bit luma), the chroma gain table, and the eight
// row passes that write the output luma/chroma image from the input, the
// cached intermediate images and the two tables.
//
// Everything is integer fixed-point arithmetic on 16-bit luma and signed
// 16-bit chroma, except the curve shapes (single-precision pow). Divisions
// between integers truncate toward zero, >> of a signed value is the
// arithmetic shift, float-to-integer conversions truncate toward zero (and
// are clamped first, so that no setting can make them undefined).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class CAImage;
class CAImageYUV16;
class CTaskProgress;
struct ParallelBlock;

// Tone table layout (unsigned 16-bit entries): entry 2k holds T[k] and 2k + 1
// the detail gain G[k] (8.8 fixed point), so that one luma fetches both;
// T[k] again from kToneLutCurve, the levels curve L[k] from kToneLutLevels.
constexpr size_t kToneLutEntries = 262144;
constexpr size_t kToneLutCurve = 131072;
constexpr size_t kToneLutLevels = 196608;
// Chroma gain table: 65536 signed 32-bit entries (4.12 fixed point); entry
// 256 r + i is the gain of a pixel whose new luma has high byte r and whose
// input luma has high byte i.
constexpr size_t kChromaLutEntries = 65536;

// The two tables and the settings they were built for. Both are allocated
// through the owner's AllocBuffer (memory recovery) and freed with delete[].
class CToneMapTables {
public:
    CToneMapTables() = default;
    CToneMapTables(const CToneMapTables&) = delete;
    CToneMapTables& operator=(const CToneMapTables&) = delete;
    ~CToneMapTables();

    // The shadows value the tone curve is built for: nShadows, raised above
    // 30 by pow(nShadows - 30, 1.1) + 30, then scaled by up to 2.2 for a dark
    // image (lower quartile below bin 30).
    static int32_t EffectiveShadows(int32_t nShadows, int32_t nQuartile);

    // Rebuilds the sections whose keys differ: the tone curve when the
    // effective shadows, nLights or the marker changed; the gain and levels
    // sections after a new curve, when bModeChanged, or when nGain or
    // nOverburn changed. False only when the table cannot be allocated.
    bool BuildToneLut(CTaskProgress* pOwner, bool bModeChanged, int32_t nShadows, int32_t nLights, int32_t nGain,
        int32_t nQuartile, int32_t nBlackScale, int32_t nWhiteScale, int32_t nOverburn);
    // Rebuilds the chroma table when nGain or nColor changed. False only when
    // the table cannot be allocated.
    bool BuildChromaLut(CTaskProgress* pOwner, int32_t nGain, int32_t nColor);

    // Free a table and forget its keys; true when there was one.
    bool FreeToneLut();
    bool FreeChromaLut();

    const uint16_t* GetToneLut() const { return m_pToneLut; }
    const int32_t* GetChromaLut() const { return m_pChromaLut; }

    uint16_t* m_pToneLut = nullptr;
    int32_t m_nKeyShadows = -999;
    int32_t m_nKeyLights = -999;
    int32_t m_nKeyGain = -999;
    int32_t m_nToneLutMarker = -999;
    int32_t m_nKeyOverburn = -1;
    int32_t* m_pChromaLut = nullptr;
    int32_t m_nKeyChromaGain = -999;
    int32_t m_nKeyColor = -999;

    // Sections rebuilt so far (tests count them to prove reuse).
    int32_t m_nCurveBuilds = 0;
    int32_t m_nGainBuilds = 0;
    int32_t m_nChromaBuilds = 0;

private:
    std::unique_ptr<uint8_t[]> m_toneBuffer;
    std::unique_ptr<uint8_t[]> m_chromaBuffer;
};

// What the final pass reads. The luma/chroma planes of the input and the
// intermediate images have the bordered size; the output has the nominal
// size (see the coordinates in ToneMapTables.cpp).
struct MappingRowContext {
    CAImageYUV16* pOutput = nullptr;
    CAImageYUV16* pInput = nullptr;
    CAImage* pLuma = nullptr;
    CAImage* pBase = nullptr;
    CAImage* pDenoised = nullptr;
    const uint16_t* pToneLut = nullptr;
    const int32_t* pChromaLut = nullptr;
    int32_t nGain = 0;
    int32_t nColor = 0;
    CAImage* pDetailBase = nullptr;
    CAImage* pDetailInner = nullptr;
    CAImage* pDetailBand = nullptr;
    int32_t nFine = 0;
    int32_t nSmall = 0;
    int32_t nLarge = 0;
    // The portable rows even where a vector form would run (which gives the
    // same pixels; tests compare the two).
    bool bPortableRows = false;
    // When given (starting at 0 and shared by every band of the run), the
    // bands take the output rows in claims from it (GetRowsPerClaim of the
    // output's rows, at least kMapRowsPerClaim) as they become free instead
    // of their own rows: a band whose thread is held up leaves its share to
    // the others.
    std::atomic<int32_t>* pNextRow = nullptr;
};

constexpr int32_t kMapRowsPerClaim = 16;

// Row routines for RunParallel: pBlock->pContext is a MappingRowContext. Each
// writes the output rows of its band (or those it claims, see pNextRow) and
// returns 1, or 0 when the stop event was set (tested on rows that are a
// multiple of max(1, 2000 / width)).
int32_t MapRowsDetails(ParallelBlock* pBlock);
int32_t MapRowsDetailsHighContrast(ParallelBlock* pBlock);
int32_t MapRowsMicrocontrast(ParallelBlock* pBlock);
int32_t MapRowsMicrocontrastDenoised(ParallelBlock* pBlock);
int32_t MapRowsBoth(ParallelBlock* pBlock);
int32_t MapRowsBothDenoised(ParallelBlock* pBlock);
int32_t MapRowsBothHighContrast(ParallelBlock* pBlock);
int32_t MapRowsBothHighContrastDenoised(ParallelBlock* pBlock);

using MapRowsFunc = int32_t (*)(ParallelBlock* pBlock);

// The routine of the final pass for the groups that are on, the high-contrast
// switch and the noise-reduction key the denoised luma was made for; null
// when neither group is on.
MapRowsFunc SelectMapRows(bool bMicroOn, bool bDetailsOn, bool bHighContrast, int32_t nKeyNoiseReduction);

// What luma.ComputeHistograms(false) makes (the luma histogram in slot 3,
// copied into slots 0 .. 2), counted on the worker threads (in shares of
// rows they claim as they become free) when
// luma is a 16-bit gray image. False, with the histograms cleared, when the
// threads could not run.
bool ComputeLumaHistogramsOnWorkers(CAImage& luma);
