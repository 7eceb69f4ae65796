/*
 * Builds, for one image row, the part of a surface blur's offset table whose sample rows lie
 * inside the image, and caches it with the key it was built from. BuildSurfaceBlurRowTable drops
 * the rows outside the image, sorts the inner and outer groups apart, then derives the packed byte
 * offsets, the columns that may use them and the padded column list. SurfaceBlurRowTableFor
 * rebuilds a kept table only when the next row's key differs, so rows with the same row window
 * share one build. The luma steps are cached in the same table by pointer and span.
 */
#include "image/kernels/SurfaceBlurRowTable.h"

#include <algorithm>
#include <climits>
#include <iterator>

namespace {

// The key of row row.nRow's table for these arguments; nMinDy and nMaxDy are
// the full table's row offset range, which decides the row's window (the
// same for every row table built from the same offsets).
SSurfaceBlurRowTable::SKey RowTableKey(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row, int32_t nInner,
    int32_t nAll, ptrdiff_t nBpp, ptrdiff_t nBpp2, bool bColumns, int32_t nMinDy, int32_t nMaxDy)
{
    const int32_t y = row.nRow, h = params.nHeight;
    SSurfaceBlurRowTable::SKey k;
    k.pOffsets = params.pOffsets;
    k.nEntryInts = params.nEntryInts;
    k.nInner = nInner;
    k.nAll = nAll;
    k.nBpp = nBpp;
    k.nBpp2 = nBpp2;
    k.nSrcStride = row.nSrcStride;
    k.nSrc2Stride = row.nSrc2Stride;
    k.nWidth = params.nWidth;
    k.nHeight = h;
    k.bPacked = params.bPacked;
    k.bColumns = bColumns;
    // The window is the part of the full offset range that stays inside the image: offsets -3..3
    // with height 100 give [0, 3] for row 0, [-3, 3] for rows 3 to 96 and [-3, 0] for row 99, so
    // the middle rows get equal keys.
    k.nRowDyLow = std::max(-y, nMinDy);
    k.nRowDyHigh = std::min(h - 1 - y, nMaxDy);
    return k;
}

} // namespace

void BuildSurfaceBlurRowTable(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row, int32_t nInner,
    int32_t nAll, ptrdiff_t nBpp, ptrdiff_t nBpp2, SSurfaceBlurRowTable& table, bool bColumns)
{
    const int32_t y = row.nRow, h = params.nHeight, nEn = params.nEntryInts;
    table.entries.clear();
    table.entries.reserve(static_cast<size_t>(nAll));
    auto byPosition = [](const SSurfaceBlurRowEntry& a, const SSurfaceBlurRowEntry& b) {
        return a.dy != b.dy ? a.dy < b.dy : a.dx < b.dx;
    };
    // -1 means entry nInner was never reached; otherwise it becomes the count of kept entries
    // before full-table entry nInner, so dropped rows shift the split.
    table.nInner = -1;
    int32_t nMinDy = INT32_MAX, nMaxDy = INT32_MIN;
    const int32_t* e = params.pOffsets;
    for (int32_t i = 0; i < nAll; ++i, e += nEn) {
        if (i == nInner)
            table.nInner = static_cast<int32_t>(table.entries.size());
        const int32_t dy = e[0], dx = e[1];
        nMinDy = std::min(nMinDy, dy);
        nMaxDy = std::max(nMaxDy, dy);
        if (y + dy < 0 || y + dy >= h)
            continue;
        table.entries.push_back(
            { static_cast<ptrdiff_t>(dy) * row.nSrcStride, static_cast<ptrdiff_t>(dy) * row.nSrc2Stride, dy, dx });
    }
    if (table.nInner < 0)
        table.nInner = static_cast<int32_t>(table.entries.size());
    // Sorting each group on its own keeps every inner entry ahead of every outer one.
    std::sort(table.entries.begin(), table.entries.begin() + table.nInner, byPosition);
    std::sort(table.entries.begin() + table.nInner, table.entries.end(), byPosition);

    table.packed.clear();
    table.packed.reserve(2 * table.entries.size());
    table.nMinDx = table.nMaxDx = 0;
    for (const SSurfaceBlurRowEntry& r : table.entries) {
        table.packed.push_back(r.nOff + r.dx * nBpp);
        table.packed.push_back(r.nOff2 + r.dx * nBpp2);
        table.nMinDx = std::min(table.nMinDx, r.dx);
        table.nMaxDx = std::max(table.nMaxDx, r.dx);
    }
    table.nFirstPacked = table.nEndPacked = 0;
    if (params.bPacked) {
        // Example: column offsets -2..3 on width 100 give pixels [2, 97), where x - 2 >= 0 and x +
        // 3 <= 99; the max keeps the range empty, not reversed, when the offsets are wider than
        // the row.
        table.nFirstPacked = -table.nMinDx;
        table.nEndPacked = std::max(table.nFirstPacked, params.nWidth - table.nMaxDx);
    }
    table.dxs.clear();
    if (bColumns) {
        for (const SSurfaceBlurRowEntry& r : table.entries)
            table.dxs.push_back(r.dx);
        // Pads to the next multiple of 16 plus one more block of 16: 20 entries give 48 values,
        // none give 16.
        table.dxs.resize((table.dxs.size() + 15) / 16 * 16 + 16, INT32_MAX);
    }

    table.bBuilt = true;
    table.nAllMinDy = nMinDy;
    table.nAllMaxDy = nMaxDy;
    table.key = RowTableKey(params, row, nInner, nAll, nBpp, nBpp2, bColumns, nMinDy, nMaxDy);
}

SSurfaceBlurRowTable& SurfaceBlurRowTableFor(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row,
    int32_t nInner, int32_t nAll, ptrdiff_t nBpp, ptrdiff_t nBpp2, SSurfaceBlurRowTable& local, bool bColumns)
{
    SSurfaceBlurRowTable* pTable = row.pTable;
    if (pTable == nullptr) {
        BuildSurfaceBlurRowTable(params, row, nInner, nAll, nBpp, nBpp2, local, bColumns);
        return local;
    }
    const SSurfaceBlurRowTable& t = *pTable;
    // The kept table's stored full-table range takes the place of nMinDy and nMaxDy, so the key
    // check needs no pass over the offsets.
    const bool bSame
        = t.bBuilt && t.key == RowTableKey(params, row, nInner, nAll, nBpp, nBpp2, bColumns, t.nAllMinDy, t.nAllMaxDy);
    if (!bSame)
        BuildSurfaceBlurRowTable(params, row, nInner, nAll, nBpp, nBpp2, *pTable, bColumns);
    return *pTable;
}

void BuildSurfaceBlurLumaSteps(const uint8_t* pEntry0, int32_t nLow, int32_t nHigh, SSurfaceBlurLumaSteps& steps)
{
    steps.pEntry0 = pEntry0;
    steps.nLow = nLow;
    steps.nHigh = nHigh;
    steps.bBuilt = true;
    steps.bValid = false;
    // Since e stays at most 65534, each threshold fits a uint16 and never equals the 0xFFFF of an
    // unused one.
    if (nHigh < 0 || nHigh > 65534 || nLow != -1 - nHigh)
        return;
    const int32_t nTop = pEntry0[0];
    uint16_t thresholds[128];
    std::fill(std::begin(thresholds), std::end(thresholds), uint16_t(0xFFFF));
    int32_t nPrev = nTop;
    // Example: nTop 100 with entries 100, 100, 97 at e = 0, 1, 2 sets thresholds 0..2 to 2, so
    // c(2) = 3 and W(2) = 97.
    for (int32_t e = 0; e <= nHigh; ++e) {
        const int32_t w = pEntry0[e];
        if (pEntry0[-1 - e] != w || w > nPrev || nTop - w > 127)
            return;
        // Thresholds nTop - nPrev .. nTop - w - 1 are first passed here.
        for (int32_t j = nTop - nPrev; j < nTop - w; ++j)
            thresholds[j] = static_cast<uint16_t>(e);
        nPrev = w;
    }
    for (int32_t k = 0; k < 7; ++k) {
        const int32_t nStep = 64 >> k;
        for (int32_t r = 0; r < (1 << k); ++r) {
            // The thresholds counted by the decisions r.
            int32_t c = 0;
            for (int32_t i = 0; i < k; ++i)
                if ((r >> i & 1) != 0)
                    c += 64 >> i;
            // c is the first threshold of the block the earlier decisions left open: k = 0 reads
            // threshold 63; k = 1 reads 31, or 95 when step 0 counted 64.
            steps.search[k][r] = thresholds[c + nStep - 1];
        }
    }
    steps.nTop = nTop;
    steps.bValid = true;
}

const SSurfaceBlurLumaSteps& SurfaceBlurLumaStepsFor(
    SSurfaceBlurRowTable& table, const uint8_t* pEntry0, int32_t nLow, int32_t nHigh)
{
    SSurfaceBlurLumaSteps& s = table.lumaSteps;
    // A failed build is cached as well, with bValid false.
    if (!s.bBuilt || s.pEntry0 != pEntry0 || s.nLow != nLow || s.nHigh != nHigh)
        BuildSurfaceBlurLumaSteps(pEntry0, nLow, nHigh, s);
    return s;
}
