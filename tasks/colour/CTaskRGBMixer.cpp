/*
 * Replaces the luminance of each 16-bit RGB pixel with a weighted sum of its channels while
 * keeping its chroma. Run checks the input and sizes the output to the nominal part of the input.
 * It then turns the percent weights of the snapshot into 1/256 weights with MakeMixerWeights and
 * starts MixerRows over the output rows; each row maps its pixels through MixPixel. The parameter
 * record is copied, compared and archived field by field, and reads are staged in a copy.
 */
#include "tasks/colour/CTaskRGBMixer.h"

#include "image/colour/ColorMath.h"
#include "image/pixels/CAImageRGB16.h"
#include "tasks/framework/RowSplitter.h"

#include <algorithm>
#include <mutex>

// ---------------------------------------------------------------------------
// Parameter record

void CTaskParamsRGBMixer::CopyFrom(const CTaskParams& other)
{
    CTaskParams::CopyFrom(other);
    // The static cast relies on the caller passing a record of this type.
    const auto& o = static_cast<const CTaskParamsRGBMixer&>(other);
    m_nReserved = o.m_nReserved;
    m_nLevel = o.m_nLevel;
    m_nRed = o.m_nRed;
    m_nGreen = o.m_nGreen;
    m_nBlue = o.m_nBlue;
}

bool CTaskParamsRGBMixer::IsEqual(const CTaskParams& other) const
{
    const auto* o = dynamic_cast<const CTaskParamsRGBMixer*>(&other);
    return o != nullptr && CTaskParams::IsEqual(other) && m_nLevel == o->m_nLevel && m_nRed == o->m_nRed
        && m_nGreen == o->m_nGreen && m_nBlue == o->m_nBlue;
}

void CTaskParamsRGBMixer::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        CTaskParams::Serialize(ar);
        ar << m_nRed << m_nGreen << m_nBlue << m_nLevel << m_nReserved;
        return;
    }
    // Read into a copy: a record that cannot be read stays as it was.
    CTaskParamsRGBMixer r;
    r.CopyFrom(*this);
    r.CTaskParams::Serialize(ar);
    // All five values are read before the archive state is checked, and the record takes them only
    // when the whole read succeeded.
    ar >> r.m_nRed >> r.m_nGreen >> r.m_nBlue >> r.m_nLevel >> r.m_nReserved;
    if (!ar.IsOk())
        return;
    CopyFrom(r);
}

// ---------------------------------------------------------------------------
// Mixing

SMixerWeights MakeMixerWeights(int32_t nRed, int32_t nGreen, int32_t nBlue)
{
    // Integer division truncates toward zero, as the weights require.
    SMixerWeights w;
    // Example: the defaults 30, 59 and 11 give 76, 151 and 28, which sum to 255; a weight of -30
    // gives -76.
    w.nRed = static_cast<int64_t>(nRed) * 256 / 100;
    w.nGreen = static_cast<int64_t>(nGreen) * 256 / 100;
    w.nBlue = static_cast<int64_t>(nBlue) * 256 / 100;
    return w;
}

void MixPixel(const SMixerWeights& w, uint16_t nR, uint16_t nG, uint16_t nB, uint16_t* pR, uint16_t* pG, uint16_t* pB)
{
    const int32_t R = nR, G = nG, B = nB;
    // After the shift Y is in 16-bit units. With the default weights, a white pixel of 65535 in
    // each channel gives 65535 x 255 >> 8 = 65279.
    const int64_t Y = (w.nRed * R + w.nGreen * G + w.nBlue * B) >> 8;
    // U and V come from the input pixel alone, so the weights change only the luminance and never
    // the colour difference terms.
    const int32_t U = ChromaSumU15(R, G, B) >> 15;
    const int32_t V = ChromaSumV15(R, G, B) >> 15;
    // Each chroma term of the inverse stays within +-65536, so a luminance
    // beyond this range gives the same clamped pixel as its limit; limiting
    // it keeps the 32-bit inverse exact for weights of any size.
    const auto y = static_cast<int32_t>(std::clamp<int64_t>(Y, -131072, 196607));
    const SRgbInt rgb = YuvToRgbI14(y, U, V);
    *pR = Clamp16(rgb.r);
    *pG = Clamp16(rgb.g);
    *pB = Clamp16(rgb.b);
}

int32_t MixerRows(ParallelBlock* pBlock)
{
    const auto* c = static_cast<const MixerRowContext*>(pBlock->pContext);
    if (c == nullptr || c->pInput == nullptr || c->pOutput == nullptr)
        return -1;
    const uint32_t W = c->pOutput->m_nWidth;
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        // When BeginRow returns false, the band stops before this row is written.
        if (!pBlock->BeginRow(y, W))
            return 0;
        // Pixels are stored B, G, R.
        const auto* pIn
            = reinterpret_cast<const uint16_t*>(c->pInput->GetRow(static_cast<uint32_t>(y) + c->nInputRow0));
        auto* pOut = reinterpret_cast<uint16_t*>(c->pOutput->GetRow(static_cast<uint32_t>(y)));
        for (uint32_t x = 0; x < W; ++x, pIn += 3, pOut += 3)
            MixPixel(c->weights, pIn[2], pIn[1], pIn[0], &pOut[2], &pOut[1], &pOut[0]);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Task

CTaskRGBMixer::CTaskRGBMixer()
{
    m_nKind = TASK_KIND_LUMINANCE_MIXER;
}

bool CTaskRGBMixer::CreateOutput()
{
    return CreateOwnedOutput<CAImageRGB16>();
}

bool CTaskRGBMixer::IsBypassed()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* p = static_cast<const CTaskParamsRGBMixer*>(m_pParams.get());
    return p == nullptr || !p->m_bEnabled || p->IsNeutral();
}

std::unique_ptr<CTaskParams> CTaskRGBMixer::CreateParams()
{
    return std::make_unique<CTaskParamsRGBMixer>();
}

int32_t CTaskRGBMixer::Run(int32_t /*nStage*/)
{
    CAImage* pInput = GetInputImage();
    // Fails when no output object exists yet.
    if (pInput == nullptr || pInput->IsEmpty() || pInput->m_nImageKind != IMAGE_KIND_RGB16 || m_pOutput == nullptr)
        return TASK_RESULT_FAILED;
    // The nominal part of a bordered input: its rows start below the top
    // border, its columns at 0.
    const uint32_t nRealW = pInput->GetWidth(false), nRealH = pInput->GetHeight(false);
    // W and H never exceed the real size, so nRealH - H below cannot wrap.
    const uint32_t W = std::min(pInput->GetWidth(true), nRealW);
    const uint32_t H = std::min(pInput->GetHeight(true), nRealH);
    if (!AllocOutput(W, H))
        return TASK_RESULT_FAILED;
    SetProgressText(vxstr::kLuminanceMixer);
    SetRange(0, 100);
    m_nPercent = 0;

    const auto& p = static_cast<const CTaskParamsRGBMixer&>(*m_pParamsLast);
    MixerRowContext ctx;
    ctx.pInput = pInput;
    ctx.pOutput = m_pOutput.get();
    // Centres the H rows within the real height: a real height of 1000 and H of 980 give a start
    // row of 10.
    ctx.nInputRow0 = (nRealH - H) / 2;
    ctx.weights = MakeMixerWeights(p.m_nRed, p.m_nGreen, p.m_nBlue);
    return RunParallel(this, MixerRows, static_cast<int32_t>(H), &ctx);
}
