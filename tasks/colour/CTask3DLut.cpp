/*
 * Applies a colour look-up table to 16-bit RGB images, row by row and in parallel. The parameter
 * record holds the path, opacity and luminosity amount, and loads from an archive through a
 * scratch copy. The row workers take an SLutRowParams context, map each pixel through
 * InterpolateLut3D or InterpolateLut1D, and blend by opacity with Mix. Run reloads the table when
 * the path changes or none is loaded, builds the missing plain and luminosity work images at full
 * strength, then blends them; a preset-preview run makes one direct pass instead. Work images are
 * dropped when the table, the input size or an earlier pass makes them stale.
 */
#include "tasks/colour/CTask3DLut.h"

#include "image/core/AppServices.h"
#include "image/core/Strings.h"
#include "platform/Utf.h"
#include "tasks/framework/CTasks.h"
#include "tasks/framework/RowSplitter.h"

#include <algorithm>
#include <mutex>
#include <system_error>

// ---------------------------------------------------------------------------
// Parameter record

void CTaskParams3DLut::CopyFrom(const CTaskParams& other)
{
    CTaskParams::CopyFrom(other);
    const auto& o = static_cast<const CTaskParams3DLut&>(other);
    // Going through SetFileName derives the display name again from the path instead of copying
    // it.
    SetFileName(o.m_strPath);
    m_nOpacity = o.m_nOpacity;
    m_nLuminosity = o.m_nLuminosity;
}

bool CTaskParams3DLut::IsEqual(const CTaskParams& other) const
{
    // A record of another type compares unequal instead of being misread by a static cast. The
    // display name is not compared because it follows from the path.
    const auto* o = dynamic_cast<const CTaskParams3DLut*>(&other);
    return o != nullptr && CTaskParams::IsEqual(other) && m_strPath == o->m_strPath && m_nOpacity == o->m_nOpacity
        && m_nLuminosity == o->m_nLuminosity;
}

void CTaskParams3DLut::SetFileName(const std::string& strPath)
{
    m_strPath = strPath;
    const size_t nSep = strPath.find_last_of("/\\");
    const std::string strName = nSep == std::string::npos ? strPath : strPath.substr(nSep + 1);
    // The name less its last five characters (the extension with its dot):
    // characters of UTF-8 text, never a cut through one.
    size_t nEnd = strName.size();
    // Each step walks back over UTF-8 continuation bytes (10xxxxxx) to a lead byte. For example,
    // "look.cube" keeps "look", and a name of five characters or fewer becomes empty.
    for (int32_t nChars = 0; nChars < 5 && nEnd > 0; ++nChars) {
        do
            --nEnd;
        while (nEnd > 0 && (static_cast<uint8_t>(strName[nEnd]) & 0xC0) == 0x80);
    }
    m_strDisplayName = strName.substr(0, nEnd);
}

void CTaskParams3DLut::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        CTaskParams::Serialize(ar);
        ar << m_strPath << m_nOpacity << m_nLuminosity;
        return;
    }
    // Read into a copy: a record that cannot be read stays as it was.
    CTaskParams3DLut r;
    r.CopyFrom(*this);
    r.SetFileName(std::string());
    r.m_nOpacity = 100;
    r.m_nLuminosity = 0;
    const uint32_t nSchema = ar.GetObjectSchema();
    if (nSchema >= 56) {
        std::string strPath;
        r.CTaskParams::Serialize(ar);
        ar >> strPath >> r.m_nOpacity;
        // Schema 56 stored luminosity as an on/off flag, so 1 becomes 100 and 0 stays 0.
        if (nSchema == 56) {
            int16_t nOn = 0;
            ar >> nOn;
            r.m_nLuminosity = nOn * 100;
        } else {
            ar >> r.m_nLuminosity;
        }
        // On a failed read the scratch copy is discarded, so *this keeps its previous values.
        if (!ar.IsOk())
            return;
        r.SetFileName(strPath);
    }
    // The values scale pixel differences: a damaged file must not push them
    // past the 16-bit range.
    r.m_nOpacity = std::clamp(r.m_nOpacity, 0, 100);
    r.m_nLuminosity = std::clamp(r.m_nLuminosity, 0, 100);
    CopyFrom(r);
}

// ---------------------------------------------------------------------------
// Row workers

namespace {

// Memory positions of R, G, B in a 16-bit RGB pixel (B, G, R order).
constexpr int kR = 2, kG = 1, kB = 0;

int32_t Lerp(int32_t a, int32_t b, int32_t f, int32_t h)
{
    // The product is taken in 64 bits because (b - a) × f can reach about 65535 × 65534, which
    // overflows int32. For example, a=1000, b=3000, f=1024 and h=2047 give 1000 + 2048000/2047 =
    // 1000 + 1000 = 2000.
    return a + static_cast<int32_t>(static_cast<int64_t>(b - a) * f / h);
}

// in + ((v - in) x k) >> 8, an arithmetic shift.
uint16_t Mix(int32_t in, int32_t v, int32_t k)
{
    // k runs from 0 to 256. With k=128, in=1000 and v=3000 the result is 1000 + (2000 × 128 >> 8)
    // = 2000. For a negative difference the shift rounds toward minus infinity.
    return static_cast<uint16_t>(std::clamp(in + ((v - in) * k >> 8), 0, 65535));
}

// Grid index and fraction of v for an N-point axis with step h; the index
// never passes the last point (for 1D tables of more than 257 points v / h
// does).
void Locate(int32_t v, int32_t nSize, int32_t h, int32_t& i, int32_t& f)
{
    // With N=33, h is 2047, so v=30000 gives i=14 and f=1342. v=65535 gives i=32, which lands on
    // the last point and resets f to 0.
    i = v / h;
    f = v % h;
    if (i >= nSize - 1) {
        i = nSize - 1;
        f = 0;
    }
}

// Returns -1 without a complete context, 0 when BeginRow refuses a row (the pass is stopped) and 1
// when every row is written. W is the smaller of the two widths, so neither row is overrun.
template <class TPixel> int32_t ApplyRows(ParallelBlock* pBlock, TPixel fnPixel)
{
    const auto* c = static_cast<const SLutRowParams*>(pBlock->pContext);
    if (c == nullptr || c->pInput == nullptr || c->pOutput == nullptr)
        return -1;
    const uint32_t W = std::min(c->pInput->m_nWidth, c->pOutput->m_nWidth);
    // Opacity percent becomes a factor out of 256: 100 gives 256, 50 gives 128 and 33 gives 84.
    const int32_t k = std::clamp(c->nOpacity, 0, 100) * 256 / 100;
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        if (!pBlock->BeginRow(y, W))
            return 0;
        const auto* s = reinterpret_cast<const uint16_t*>(c->pInput->GetRow(static_cast<uint32_t>(y)));
        auto* d = reinterpret_cast<uint16_t*>(c->pOutput->GetRow(static_cast<uint32_t>(y)));
        for (uint32_t x = 0; x < W; ++x, s += 3, d += 3) {
            // The pixel is reordered from memory order (B, G, R) into R, G, B for the table
            // lookup.
            const int32_t in[3] = { s[kR], s[kG], s[kB] };
            int32_t out[3];
            fnPixel(in, out);
            // At full opacity the table result is written directly, which skips the blend.
            if (k == 256) {
                d[kR] = static_cast<uint16_t>(out[0]), d[kG] = static_cast<uint16_t>(out[1]);
                d[kB] = static_cast<uint16_t>(out[2]);
            } else {
                d[kR] = Mix(in[0], out[0], k), d[kG] = Mix(in[1], out[1], k), d[kB] = Mix(in[2], out[2], k);
            }
        }
    }
    return 1;
}

} // namespace

void InterpolateLut3D(const uint16_t* pTable, int32_t nSize, const int32_t* pIn, int32_t* pOut)
{
    const int32_t N = nSize;
    // This is the spacing of the grid points over 0..65535, for example 2047 for 33 points.
    // Callers reject nSize below 2, which would divide by zero here.
    const int32_t h = 65535 / (N - 1);
    int32_t i[3], f[3], u[3];
    for (int ch = 0; ch < 3; ++ch) {
        Locate(pIn[ch], N, h, i[ch], f[ch]);
        // At the last point the upper neighbour is clamped to the point itself, so the fraction 0
        // reads one entry twice and never reads past the grid.
        u[ch] = std::min(i[ch] + 1, N - 1);
    }
    auto entry
        = [&](int32_t r, int32_t g, int32_t b) { return pTable + 3 * ((static_cast<size_t>(b) * N + g) * N + r); };
    for (int c = 0; c < 3; ++c) {
        // Blue axis, then green, then red.
        int32_t vg[2][2];
        for (int rr = 0; rr < 2; ++rr)
            for (int gg = 0; gg < 2; ++gg) {
                const int32_t r = rr ? u[0] : i[0], g = gg ? u[1] : i[1];
                // These are the four blue-axis lerps at the cube's red/green corners. They are
                // reduced along green and then along red to one value per output channel.
                vg[rr][gg] = Lerp(entry(r, g, i[2])[c], entry(r, g, u[2])[c], f[2], h);
            }
        const int32_t v0 = Lerp(vg[0][0], vg[0][1], f[1], h);
        const int32_t v1 = Lerp(vg[1][0], vg[1][1], f[1], h);
        pOut[c] = Lerp(v0, v1, f[0], h);
    }
}

void InterpolateLut1D(const uint16_t* pTable, int32_t nSize, const int32_t* pIn, int32_t* pOut)
{
    const int32_t h = 65535 / (nSize - 1);
    for (int c = 0; c < 3; ++c) {
        int32_t i = 0, f = 0;
        Locate(pIn[c], nSize, h, i, f);
        const int32_t u = std::min(i + 1, nSize - 1);
        // Point i of a 1D table holds three values, one per channel, so each channel interpolates
        // on its own.
        pOut[c] = Lerp(pTable[3 * i + c], pTable[3 * u + c], f, h);
    }
}

int32_t ApplyLut3DRows(ParallelBlock* pBlock)
{
    const auto* c = static_cast<const SLutRowParams*>(pBlock->pContext);
    // A table of fewer than two points has no step and would divide by zero in the interpolation.
    if (c == nullptr || c->pTable == nullptr || c->nSize < 2)
        return -1;
    return ApplyRows(pBlock, [c](const int32_t* in, int32_t* out) { InterpolateLut3D(c->pTable, c->nSize, in, out); });
}

int32_t ApplyLut1DRows(ParallelBlock* pBlock)
{
    const auto* c = static_cast<const SLutRowParams*>(pBlock->pContext);
    if (c == nullptr || c->pTable == nullptr || c->nSize < 2)
        return -1;
    return ApplyRows(pBlock, [c](const int32_t* in, int32_t* out) { InterpolateLut1D(c->pTable, c->nSize, in, out); });
}

int32_t BlendLutRows(ParallelBlock* pBlock)
{
    const auto* c = static_cast<const SLutRowParams*>(pBlock->pContext);
    if (c == nullptr || c->pInput == nullptr || c->pOutput == nullptr || c->pPlain == nullptr
        || c->pLuminosity == nullptr)
        return -1;
    const uint32_t W
        = std::min({ c->pInput->m_nWidth, c->pOutput->m_nWidth, c->pPlain->m_nWidth, c->pLuminosity->m_nWidth });
    const int32_t k = std::clamp(c->nOpacity, 0, 100) * 256 / 100;
    const int32_t w = std::clamp(c->nLuminosity, 0, 100) * 256 / 100;
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        if (!pBlock->BeginRow(y, W))
            return 0;
        const auto row = static_cast<uint32_t>(y);
        const auto* s = reinterpret_cast<const uint16_t*>(c->pInput->GetRow(row));
        const auto* p = reinterpret_cast<const uint16_t*>(c->pPlain->GetRow(row));
        const auto* l = reinterpret_cast<const uint16_t*>(c->pLuminosity->GetRow(row));
        auto* d = reinterpret_cast<uint16_t*>(c->pOutput->GetRow(row));
        // Every channel is treated alike, so the row is walked as a flat run of 3 × W values with
        // no need for channel order.
        for (uint32_t n = 0; n < 3 * W; ++n) {
            // A luminosity of 0 uses the plain result as it is. Otherwise the luminosity work
            // image is mixed in with a factor of 0..256.
            const int32_t mix = w == 0 ? p[n] : Mix(p[n], l[n], w);
            // The luminosity-blended colour is then laid over the input by the opacity factor.
            d[n] = Mix(s[n], mix, k);
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Task

CTask3DLut::CTask3DLut()
{
    m_nKind = TASK_KIND_LUT3D;
}

CTask3DLut::~CTask3DLut()
{
    m_lut.Empty();
    m_imagePlain.FreeData();
    m_imageLuminosity.FreeData();
}

bool CTask3DLut::IsBypassed()
{
    // The current record is read under the task's mutex because it can be edited while the task
    // runs. Run reads the m_pParamsLast snapshot instead.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* p = static_cast<const CTaskParams3DLut*>(m_pParams.get());
    return p == nullptr || !p->m_bEnabled || p->m_nOpacity == 0 || p->m_strPath.empty();
}

bool CTask3DLut::ReleaseCache(CTask* /*pRequester*/)
{
    // Each call frees one thing, in order: the table, then the luminosity image, then the plain
    // image. A caller can repeat the call until it returns false.
    if (UnloadLut())
        return true;
    for (CAImage* p : { static_cast<CAImage*>(&m_imageLuminosity), static_cast<CAImage*>(&m_imagePlain) })
        if (p->m_pData != nullptr) {
            p->FreeData();
            return true;
        }
    return false;
}

std::unique_ptr<CTaskParams> CTask3DLut::CreateParams()
{
    return std::make_unique<CTaskParams3DLut>();
}

void CTask3DLut::OnProcessingRestart(CTask* pStartTask)
{
    if (!StartsBefore(pStartTask))
        return;
    m_imagePlain.FreeData();
    m_imageLuminosity.FreeData();
}

std::string CTask3DLut::GetFileName()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* p = static_cast<const CTaskParams3DLut*>(m_pParams.get());
    return p == nullptr ? std::string() : p->m_strPath;
}

void CTask3DLut::SetFileName(const std::string& strPath)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (auto* p = static_cast<CTaskParams3DLut*>(m_pParams.get()))
        p->SetFileName(strPath);
}

bool CTask3DLut::UnloadLut()
{
    const bool bHeld = m_lut.HasData();
    m_lut.Empty();
    return bHeld;
}

int32_t CTask3DLut::LoadLut(const std::string& strPath)
{
    const size_t nSep = strPath.find_last_of("/\\");
    const std::string strName = nSep == std::string::npos ? strPath : strPath.substr(nSep + 1);
    const size_t nDot = strName.find_last_of('.');
    // The extension is lower-cased, so ".CUBE" and ".cube" pick the same reader.
    const std::string strExt = AsciiLower(nDot == std::string::npos ? std::string() : strName.substr(nDot + 1));

    std::filesystem::path path(strPath);
    std::error_code ec;
    const LutPresetFolderFunc& pfnPresetFolder = m_pfnPresetFolder ? m_pfnPresetFolder : g_app.pfnPresetFolder;
    // The preset folders are searched only when the path does not exist and a file name is left to
    // look for.
    if (!std::filesystem::exists(path, ec) && pfnPresetFolder && !strName.empty()) {
        for (int32_t nSlot = 4; nSlot <= 8; ++nSlot) {
            std::filesystem::path folder;
            // The search stops at the first slot whose folder cannot be had; later slots are not
            // tried.
            if (!pfnPresetFolder(nSlot, folder))
                break;
            const std::filesystem::path candidate = folder / strName;
            if (std::filesystem::is_regular_file(candidate, ec)) {
                path = candidate;
                break;
            }
        }
    }

    // Any extension other than "v3dl" or "cube" leaves this status, so it is reported as "File not
    // found".
    int32_t nCode = LUT_STATUS_NOT_OPENED;
    if (strExt == "v3dl")
        nCode = m_lut.LoadBinaryFile(path, this);
    else if (strExt == "cube")
        nCode = m_lut.LoadCubeFile(path, this);
    switch (nCode) {
    case LUT_STATUS_LOADED:
        return TASK_RESULT_DONE;
    case LUT_STATUS_STOPPED:
        return TASK_RESULT_STOPPED;
    case LUT_STATUS_NOT_OPENED:
        SetErrorText(std::string(vxstr::kFileNotFound) + "\n" + path.string());
        return TASK_RESULT_FAILED;
    default:
        // A ".v3dl" file that is missing reads as a failure too: report it
        // as not found, like a missing ".cube" file.
        if (strExt == "v3dl" && !std::filesystem::exists(path, ec))
            SetErrorText(std::string(vxstr::kFileNotFound) + "\n" + path.string());
        else
            SetErrorText(m_lut.m_bNoMemory ? vxstr::kNotEnoughMemory : vxstr::kErrorLoadingFile);
        return TASK_RESULT_FAILED;
    }
}

int32_t CTask3DLut::Run(int32_t /*nStage*/)
{
    auto* pInput = dynamic_cast<CAImageRGB16*>(GetInputImage());
    if (pInput == nullptr || pInput->IsEmpty() || pInput->m_nImageKind != IMAGE_KIND_RGB16)
        return TASK_RESULT_FAILED;
    const auto& p = static_cast<const CTaskParams3DLut&>(*m_pParamsLast);
    const uint32_t W = pInput->m_nWidth, H = pInput->m_nHeight;
    if (!AllocOutput(W, H))
        return TASK_RESULT_FAILED;
    SetProgressText(vxstr::k3DLut);
    SetRange(0, 100);
    m_nPercent = 0;

    // A table read from another path is emptied, which forces the load below.
    if (m_strLoadedPath != p.m_strPath)
        UnloadLut();
    if (m_lut.m_nStatus != LUT_STATUS_LOADED) {
        const int32_t r = LoadLut(p.m_strPath);
        if (r != TASK_RESULT_DONE)
            return r;
        m_strLoadedPath = p.m_strPath;
        // Work images made with the previous table no longer match the new one and must be
        // rebuilt.
        m_imagePlain.FreeData();
        m_imageLuminosity.FreeData();
    }
    // Work images of another size were made from another input.
    for (CAImageRGB16* pWork : { &m_imagePlain, &m_imageLuminosity })
        if (pWork->m_pData != nullptr && (pWork->m_nWidth != W || pWork->m_nHeight != H))
            pWork->FreeData();

    const bool b3D = m_lut.m_nKind == LUT_KIND_3D;
    const ParallelWorkerFunc pfnApply = b3D ? ApplyLut3DRows : ApplyLut1DRows;
    SLutRowParams rp;
    rp.nSize = m_lut.m_nSize;
    rp.pInput = pInput;
    const auto nRows = static_cast<int32_t>(H);
    auto step = [this](int32_t n) {
        if (m_pfnOnStep)
            m_pfnOnStep(n);
    };

    // A preset preview uses one pass, with opacity applied in ApplyRows. Any nonzero luminosity
    // selects the luminosity table instead of blending the two tables.
    if (m_nRunMode == RUN_MODE_PRESET_PREVIEW) {
        step(4);
        rp.nOpacity = p.m_nOpacity;
        rp.nLuminosity = p.m_nLuminosity;
        // GetDataEnd() is the table used as the luminosity-preserving one, and m_pData is the
        // plain table.
        rp.pTable = p.m_nLuminosity != 0 ? m_lut.GetDataEnd() : m_lut.m_pData;
        rp.pOutput = m_pOutput.get();
        return RunParallel(this, pfnApply, nRows, &rp);
    }

    // A work image whose pass did not finish is dropped, never reused.
    auto makeWork = [&](CAImageRGB16& image, const uint16_t* pTable, uint32_t nLow, uint32_t nHigh) {
        if (!AllocImage(&image, W, H))
            return static_cast<int32_t>(TASK_RESULT_NO_MEMORY);
        SetRange(nLow, nHigh);
        m_nPercent = static_cast<int32_t>(nLow);
        // Work images hold the full-strength table result, so a later change of opacity or
        // luminosity only needs the blend.
        rp.nOpacity = 100;
        rp.pTable = pTable;
        rp.pOutput = &image;
        const int32_t r = RunParallel(this, pfnApply, nRows, &rp);
        if (r != TASK_RESULT_DONE)
            image.FreeData();
        return r;
    };
    if (m_imagePlain.m_pData == nullptr) {
        step(1);
        // The two work passes share the progress bar: 0 to 50 for the plain image and 50 to 100
        // for the luminosity image.
        const int32_t r = makeWork(m_imagePlain, m_lut.m_pData, 0, 50);
        if (r != TASK_RESULT_DONE)
            return r;
    }
    if (m_imageLuminosity.m_pData == nullptr) {
        step(2);
        const int32_t r = makeWork(m_imageLuminosity, m_lut.GetDataEnd(), 50, 100);
        if (r != TASK_RESULT_DONE)
            return r;
    }
    step(3);
    SetRange(0, 100);
    m_nPercent = 0;
    rp.nOpacity = p.m_nOpacity;
    rp.nLuminosity = p.m_nLuminosity;
    rp.pPlain = &m_imagePlain;
    rp.pLuminosity = &m_imageLuminosity;
    rp.pOutput = m_pOutput.get();
    // The blend writes into the output, reading the input and both work images row by row.
    return RunParallel(this, BlendLutRows, nRows, &rp);
}
