#pragma once
// The entries of a surface blur's full table usable on one row, shared by
// the scalar and the vector row kernels: those whose sample row lies inside
// the image, with their byte offsets from the centre pixel, and the columns
// they reach. A pixel whose column leaves every one of them inside the row
// (nMinDx..nMaxDx) walks the packed offsets without any test; the others
// walk the entries and skip the columns outside the image.

#include "image/kernels/SurfaceBlurRows.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The luma weights of a table that falls in steps away from the difference
// 0, in the form the sixteen-lane kernels look them up in registers instead
// of reading the table. Over the span [nLow, nHigh] (nLow = -1 - nHigh) the
// table is symmetric, entry d equal to entry -1 - d, so a function W(e) of
// e = d for d >= 0 and -1 - d below; W never grows with e and falls by at
// most 127 from e = 0 to nHigh. Then W(e) = nTop - c(e), c(e) the number of
// thresholds at or below e, threshold j (0..127) the smallest e at which W
// is below nTop - j (0xFFFF where there is none), and c(e) is a binary
// search of seven steps over the 128 thresholds: step k compares e with the
// threshold search[k][r], r the decisions of the steps before it (bit i
// set: step i counted its 64 >> i thresholds), 2^k of them.
struct SSurfaceBlurLumaSteps {
    // What the steps were built from.
    const uint8_t* pEntry0 = nullptr;
    int32_t nLow = 0;
    int32_t nHigh = 0;
    bool bBuilt = false;
    // Whether the table has that form over the span.
    bool bValid = false;
    int32_t nTop = 0;
    uint16_t search[7][64] {};
};

// The steps of the table at pEntry0 over [nLow, nHigh] (bValid false when
// it has not their form, or nHigh is not in 0..65534).
void BuildSurfaceBlurLumaSteps(const uint8_t* pEntry0, int32_t nLow, int32_t nHigh, SSurfaceBlurLumaSteps& steps);

struct SSurfaceBlurRowEntry {
    // Byte offsets of the entry's row in the sample and in the second image.
    ptrdiff_t nOff;
    ptrdiff_t nOff2;
    int32_t dy, dx;
};

struct SSurfaceBlurRowTable {
    // The inner entries (the first nInner) and the outer ones, each sorted
    // by row and column, so that a pixel reads its samples in address order.
    std::vector<SSurfaceBlurRowEntry> entries;
    // Per entry, the byte offsets of its sample from the centre in the
    // sample image and in the second image.
    std::vector<ptrdiff_t> packed;
    int32_t nInner = 0;
    // Smallest and largest column offset of the entries (0 without any).
    int32_t nMinDx = 0;
    int32_t nMaxDx = 0;

    // Pixels [nFirstPacked, nEndPacked) of the row may take the packed
    // offsets (empty when params.bPacked is false).
    int32_t nFirstPacked = 0;
    int32_t nEndPacked = 0;

    // The column offsets of the entries in their order, then INT32_MAX up
    // to a multiple of 16 and 16 more (empty unless asked for): the
    // sixteen-lane kernels split a border group's entries with them.
    std::vector<int32_t> dxs;

    // What the table was built from (see SurfaceBlurRowTableFor). The
    // entries of row y are those of the full table with row offsets in
    // [max(-y, nAllMinDy), min(nHeight - 1 - y, nAllMaxDy)], so rows with
    // the same window have the same entries (their offsets are relative to
    // the centre); nRowDyLow and nRowDyHigh are the window of the row the
    // table was built for.
    struct SKey {
        const int32_t* pOffsets = nullptr;
        int32_t nEntryInts = 0;
        int32_t nInner = 0;
        int32_t nAll = 0;
        ptrdiff_t nBpp = 0;
        ptrdiff_t nBpp2 = 0;
        ptrdiff_t nSrcStride = 0;
        ptrdiff_t nSrc2Stride = 0;
        int32_t nWidth = 0;
        int32_t nHeight = 0;
        bool bPacked = false;
        bool bColumns = false;
        int32_t nRowDyLow = 0;
        int32_t nRowDyHigh = 0;
        bool operator==(const SKey&) const = default;
    };
    bool bBuilt = false;
    SKey key;
    // Smallest and largest row offset of the full table's entries.
    int32_t nAllMinDy = 0;
    int32_t nAllMaxDy = 0;

    // Room for a kernel's per-group lists of entries (any size, kept with
    // the table so that its rows do not allocate them again).
    std::vector<int32_t> scratch;

    // The luma steps a kernel built for the run's luma table (kept with the
    // table, which serves one run only: SurfaceBlurLumaStepsFor).
    SSurfaceBlurLumaSteps lumaSteps;
};

// The steps of the luma table at pEntry0 over [nLow, nHigh], kept in
// table.lumaSteps (built there unless they were built from the same).
const SSurfaceBlurLumaSteps& SurfaceBlurLumaStepsFor(
    SSurfaceBlurRowTable& table, const uint8_t* pEntry0, int32_t nLow, int32_t nHigh);

// Builds the table of row row.nRow. Entries [0, nInner) of the full table
// are the inner ones (0: a single result), [nInner, nAll) the outer ones;
// nBpp and nBpp2 are the bytes per pixel of the sample and the second image;
// bColumns also fills dxs.
void BuildSurfaceBlurRowTable(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row, int32_t nInner,
    int32_t nAll, ptrdiff_t nBpp, ptrdiff_t nBpp2, SSurfaceBlurRowTable& table, bool bColumns = false);

// The table of row row.nRow with the same arguments: row.pTable as it is
// where it was built with them for a row with the same entries, else
// row.pTable rebuilt for this row; without a row.pTable, local built for
// it. The caller keeps row.pTable for the rows of one run (one set of
// params and images) and one thread only.
SSurfaceBlurRowTable& SurfaceBlurRowTableFor(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row,
    int32_t nInner, int32_t nAll, ptrdiff_t nBpp, ptrdiff_t nBpp2, SSurfaceBlurRowTable& local, bool bColumns = false);
