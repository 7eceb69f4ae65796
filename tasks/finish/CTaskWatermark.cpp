/*
 * Lays a picture with alpha over the 16-bit RGB image. The parameter record holds path, opacity,
 * place, margins and scale. Run reads the picture only when the path differs from m_strLoadedPath,
 * and resamples a scaled copy only when its size changes. It then finds the top-left corner with
 * GetWatermarkOrigin and blends row bands in parallel through BlendWatermarkRows, using an
 * SWatermarkRowParams context. Progress runs 0–33 for reading, 33–66 for scaling and 66–100 for
 * blending; freeing m_imageWatermark makes the next run read the file again.
 */
#include "tasks/finish/CTaskWatermark.h"

#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "image/effects/CAImageEffectResize.h"
#include "image/kernels/ResampleWeights.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB8.h"
#include "tasks/framework/RowSplitter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

// ---------------------------------------------------------------------------
// Parameter record

void CTaskParamsWatermark::CopyFrom(const CTaskParams& other)
{
    CTaskParams::CopyFrom(other);
    // Assumes other is a watermark record; SetFileName keeps the display name in step with the
    // path.
    const auto& o = static_cast<const CTaskParamsWatermark&>(other);
    SetFileName(o.m_strPath);
    m_nOpacity = o.m_nOpacity;
    m_nPosition = o.m_nPosition;
    m_nMarginX = o.m_nMarginX;
    m_nMarginY = o.m_nMarginY;
    m_nScale = o.m_nScale;
}

bool CTaskParamsWatermark::IsEqual(const CTaskParams& other) const
{
    const auto* o = dynamic_cast<const CTaskParamsWatermark*>(&other);
    return o != nullptr && CTaskParams::IsEqual(other) && m_strPath == o->m_strPath && m_nOpacity == o->m_nOpacity
        && m_nPosition == o->m_nPosition && m_nMarginX == o->m_nMarginX && m_nMarginY == o->m_nMarginY
        && m_nScale == o->m_nScale;
}

void CTaskParamsWatermark::SetFileName(const std::string& strPath)
{
    m_strPath = strPath;
    const size_t nSep = strPath.find_last_of("/\\");
    m_strDisplayName = nSep == std::string::npos ? strPath : strPath.substr(nSep + 1);
}

void CTaskParamsWatermark::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        CTaskParams::Serialize(ar);
        ar << m_strPath << m_nOpacity << m_nPosition << m_nMarginX << m_nMarginY << m_nScale;
        return;
    }
    const uint32_t nSchema = ar.GetObjectSchema();
    if (nSchema <= 50)
        return;
    // Read into a copy: a record that cannot be read stays as it was.
    CTaskParamsWatermark r;
    r.CopyFrom(*this);
    std::string strPath;
    r.CTaskParams::Serialize(ar);
    ar >> strPath >> r.m_nOpacity >> r.m_nPosition >> r.m_nMarginX >> r.m_nMarginY >> r.m_nScale;
    if (!ar.IsOk())
        return;
    // Files of schema 51 knew no bottom centre: their places from the
    // bottom left on are one further now. The largest value has no next
    // one; it is no place either way and stays as read.
    if (nSchema == 51 && r.m_nPosition != 0 && r.m_nPosition < std::numeric_limits<int32_t>::max())
        ++r.m_nPosition;
    // The opacity weighs pixel values: a damaged file must not push the
    // blend past the 16-bit range.
    r.m_nOpacity = std::clamp(r.m_nOpacity, 0, 100);
    // Setting the path last derives the display name from the path just read.
    r.SetFileName(strPath);
    CopyFrom(r);
}

// ---------------------------------------------------------------------------
// Size, place and blend

int32_t GetWatermarkSize(int32_t nScale, uint32_t nWidth0, uint32_t nHeight0, int64_t& nWidth, int64_t& nHeight)
{
    // Worked example: scale 10 on a 100 x 200 picture gives 10 x 20; the width is 15 or less, so s
    // climbs to 16, giving 16 x 32, and 16 is returned. A scale above 100 is computed once and
    // kept, since s + 1 > 100 ends the loop at once.
    int64_t s = std::max(nScale, 1);
    for (;;) {
        nWidth = s * nWidth0 / 100;
        nHeight = s * nHeight0 / 100;
        if ((nWidth > 15 && nHeight > 15) || s + 1 > 100)
            break;
        ++s;
    }
    return static_cast<int32_t>(s);
}

void GetWatermarkOrigin(int32_t nPosition, int64_t W, int64_t H, int64_t w, int64_t h, int32_t nMarginX,
    int32_t nMarginY, int32_t nScale, uint32_t nHeight0, int64_t& x, int64_t& y)
{
    const int64_t mx = nMarginX, my = nMarginY;
    switch (nPosition) {
    case WATERMARK_BOTTOM_RIGHT:
        x = W - mx - w, y = H - my - h;
        break;
    case WATERMARK_BOTTOM_CENTRE:
        x = W / 2 - w / 2 + mx, y = H - my - h;
        break;
    case WATERMARK_BOTTOM_LEFT:
        x = mx, y = H - my - h;
        break;
    case WATERMARK_CENTRE:
        // Half the scaled picture height is taken as nScale * nHeight0 / 200, e.g. scale 50 of a
        // picture 400 high gives 100.
        x = W / 2 - w / 2 + mx, y = H / 2 + my - int64_t(nScale) * nHeight0 / 200;
        break;
    case WATERMARK_TOP_RIGHT:
        x = W - mx - w, y = my;
        break;
    case WATERMARK_TOP_LEFT:
        x = mx, y = my;
        break;
    // Any other position puts the corner at the image origin and ignores the margins.
    default:
        x = 0, y = 0;
        break;
    }
}

int32_t BlendWatermarkRows(ParallelBlock* pBlock)
{
    const auto* c = static_cast<const SWatermarkRowParams*>(pBlock->pContext);
    if (c == nullptr || c->pInput == nullptr || c->pOutput == nullptr || c->pWatermark == nullptr)
        return -1;
    const CAImage& in = *c->pInput;
    const CAImageRGBA8& mark = *c->pWatermark;
    CAImage& out = *c->pOutput;
    const uint32_t W = std::min(in.m_nWidth, out.m_nWidth);
    const int64_t w = mark.m_nWidth, h = mark.m_nHeight;
    // Columns of the image the watermark covers.
    const auto x0 = static_cast<uint32_t>(std::clamp<int64_t>(c->x, 0, W));
    const auto x1 = static_cast<uint32_t>(std::clamp<int64_t>(c->x + w, 0, W));
    // Opacity percent scaled to 0..256: 100 gives 256, 50 gives 128.
    const int32_t k = std::clamp(c->nOpacity, 0, 100) * 256 / 100;
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        // A false BeginRow means the run was stopped, and the band ends with 0.
        if (!pBlock->BeginRow(y, W))
            return 0;
        const auto row = static_cast<uint32_t>(y);
        const auto* s = reinterpret_cast<const uint16_t*>(in.GetRow(row));
        auto* d = reinterpret_cast<uint16_t*>(out.GetRow(row));
        if (y < c->y || y >= c->y + h || x0 >= x1) {
            // Each pixel is three 16-bit channels, six bytes.
            std::memcpy(d, s, size_t(W) * 6);
            continue;
        }
        std::memcpy(d, s, size_t(x0) * 6);
        std::memcpy(d + 3 * size_t(x1), s + 3 * size_t(x1), size_t(W - x1) * 6);
        // The picture pointer starts at the first covered column; when the watermark starts left
        // of the image, x0 is 0 and the picture column is -c->x.
        const uint8_t* m = mark.GetPixelPtr(static_cast<uint32_t>(y - c->y), static_cast<uint32_t>(x0 - c->x));
        for (uint32_t x = x0; x < x1; ++x, m += 4) {
            // Alpha weighted by opacity gives q in 0..255. Worked: opacity 50 and alpha 255 give q
            // = (128 * 255) >> 8 = 127, so a picture value of 255 over input 0 becomes 255 * 127 =
            // 32385; the factor 256 lifts the 8-bit picture value towards 16 bits, and the sum
            // stays below 2^25.
            const int32_t q = (k * m[3]) >> 8;
            const size_t i = 3 * size_t(x);
            for (int ch = 0; ch < 3; ++ch)
                d[i + ch] = static_cast<uint16_t>((m[ch] * 256 * q + s[i + ch] * (255 - q)) >> 8);
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Task

CTaskWatermark::CTaskWatermark()
{
    m_nKind = TASK_KIND_WATERMARK;
}

CTaskWatermark::~CTaskWatermark()
{
    UnloadWatermark();
}

bool CTaskWatermark::CreateOutput()
{
    if (!CreateOwnedOutput<CAImageRGB16>())
        return false;
    try {
        if (m_pPreview == nullptr)
            m_pPreview = std::make_unique<CAImageRGB8>();
        m_pPreview->m_pTask = this;
        return true;
    } catch (...) {
        return false;
    }
}

bool CTaskWatermark::IsBypassed()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* p = static_cast<const CTaskParamsWatermark*>(m_pParams.get());
    // Reads the edited record m_pParams under the lock; an empty path bypasses the task just as
    // opacity 0 does.
    return p == nullptr || !p->m_bEnabled || p->m_nOpacity == 0 || p->m_strPath.empty();
}

bool CTaskWatermark::ReleaseCache(CTask* /*pRequester*/)
{
    // Frees at most one picture per call, the scaled copy first; once the loaded picture is freed,
    // the next Run reads the file again because it checks m_pData.
    for (CAImageRGBA8* pImage : { &m_imageScaled, &m_imageWatermark })
        if (pImage->m_pData != nullptr) {
            pImage->FreeData();
            return true;
        }
    return false;
}

std::unique_ptr<CTaskParams> CTaskWatermark::CreateParams()
{
    return std::make_unique<CTaskParamsWatermark>();
}

std::string CTaskWatermark::GetFileName()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* p = static_cast<const CTaskParamsWatermark*>(m_pParams.get());
    return p == nullptr ? std::string() : p->m_strPath;
}

void CTaskWatermark::SetWatermarkFile(const std::string& strPath)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (auto* p = static_cast<CTaskParamsWatermark*>(m_pParams.get()))
        p->SetFileName(strPath);
}

bool CTaskWatermark::UnloadWatermark()
{
    const bool bHeld = m_imageWatermark.m_pData != nullptr || m_imageScaled.m_pData != nullptr;
    m_imageWatermark.FreeData();
    m_imageScaled.FreeData();
    m_strLoadedPath.clear();
    return bHeld;
}

int32_t CTaskWatermark::Run(int32_t /*nStage*/)
{
    CAImage* pInput = GetInputImage();
    if (pInput == nullptr || pInput->IsEmpty() || pInput->m_nImageKind != IMAGE_KIND_RGB16)
        return TASK_RESULT_FAILED;
    const auto& p = static_cast<const CTaskParamsWatermark&>(*m_pParamsLast);
    const uint32_t W = pInput->m_nWidth, H = pInput->m_nHeight;
    if (!AllocOutput(W, H))
        return TASK_RESULT_FAILED;
    SetProgressText(vxstr::kWatermark);
    SetRange(0, 33);
    m_nPercent = 0;

    // A changed path drops both pictures and the loaded path, so the new file is read below.
    if (m_strLoadedPath != p.m_strPath)
        UnloadWatermark();
    if (m_imageWatermark.m_pData == nullptr) {
        const int32_t nLoad = m_imageWatermark.LoadWithGdiplus(p.m_strPath, this);
        if (nLoad != LOAD_OK) {
            UnloadWatermark();
            // Both pictures are dropped on failure, so a partly read picture is not blended.
            return nLoad == LOAD_STOPPED ? TASK_RESULT_STOPPED : TASK_RESULT_FAILED;
        }
        // The scaled copy was made from the previous picture, so a fresh read discards it.
        m_imageScaled.FreeData();
    }
    m_strLoadedPath = p.m_strPath;
    SetRange(33, 66);
    m_nPercent = 33;

    int64_t w = 0, h = 0;
    // s may exceed m_nScale when the picture would be 15 pixels or less on a side; the origin
    // below uses s.
    const int32_t s = GetWatermarkSize(p.m_nScale, m_imageWatermark.m_nWidth, m_imageWatermark.m_nHeight, w, h);
    const CAImageRGBA8* pMark = &m_imageWatermark;
    // At scale 100 the loaded picture is blended as it is; otherwise the scaled copy is reused
    // while its size matches w x h.
    if (p.m_nScale != 100) {
        if (m_imageScaled.m_pData == nullptr || m_imageScaled.m_nWidth != w || m_imageScaled.m_nHeight != h) {
            m_imageScaled.FreeData();
            // A scale no picture of this size could have in memory fails as
            // an allocation would, without freeing other tasks' memory first.
            if (uint64_t(w) * uint64_t(h) > kMaxImagePixels
                || !AllocImage(&m_imageScaled, static_cast<uint32_t>(w), static_cast<uint32_t>(h))) {
                m_imageScaled.FreeData();
                SetErrorText(vxstr::kNotEnoughMemory);
                return TASK_RESULT_NO_MEMORY;
            }
            CAImageEffectResize resize;
            resize.m_pfnKernel = LanczosKernel2;
            resize.m_fRadius = 2.0f;
            const int nResize = resize.Run(&m_imageWatermark, nullptr, nullptr, &m_imageScaled, this, true, true, -1);
            resize.FreeBuffer();
            if (nResize != EFFECT_DONE) {
                m_imageScaled.FreeData();
                // The resampling result is returned as it is, and the partly written copy is freed
                // so that the next run resamples again.
                return nResize;
            }
        }
        pMark = &m_imageScaled;
    }

    SWatermarkRowParams rp;
    GetWatermarkOrigin(
        p.m_nPosition, W, H, w, h, p.m_nMarginX, p.m_nMarginY, s, m_imageWatermark.m_nHeight, rp.x, rp.y);
    rp.nOpacity = p.m_nOpacity;
    rp.pInput = pInput;
    rp.pWatermark = pMark;
    rp.pOutput = m_pOutput.get();
    SetRange(66, 100);
    m_nPercent = 66;
    // The H rows are split into bands; each band both copies and blends, so every output row is
    // written.
    return RunParallel(this, BlendWatermarkRows, static_cast<int32_t>(H), &rp);
}
