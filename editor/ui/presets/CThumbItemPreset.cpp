/*
 * Renders one preset or LUT file's thumbnail through the shared renderer and turns the result into
 * the list's bitmap. LoadThumbnail runs on the loader thread. The renderer writes into m_rendered,
 * the rows are copied into a new image, the profile is stored under the list lock, and the image
 * is converted to the display profile before it is set. A stop leaves the item as it was; any
 * other failure marks it failed.
 */
#include "editor/ui/presets/CThumbItemPreset.h"

#include "thumbs/ThumbDecode.h"

#include <cstring>
#include <mutex>

CThumbItemPreset::CThumbItemPreset(CPresetPreviewRenderer* pRenderer, int32_t nKind)
    : m_pRenderer(pRenderer)
{
    m_nKind = nKind;
}

CThumbItemPreset::~CThumbItemPreset() = default;

std::unique_ptr<CThumbItem> CThumbItemPreset::CreateInstance() const
{
    // A blank item; CopyFrom fills in the renderer and the kind.
    return std::make_unique<CThumbItemPreset>();
}

void CThumbItemPreset::CopyFrom(const CThumbItem& other)
{
    CThumbItemFile::CopyFrom(other);
    // Renderer and kind are copied only from another preset item; from any other item type only
    // the base part is copied.
    if (const auto* pOther = dynamic_cast<const CThumbItemPreset*>(&other)) {
        m_pRenderer = pOther->m_pRenderer;
        m_nKind = pOther->m_nKind;
    }
}

void CThumbItemPreset::UpdateInfoText(const CExifData* /*pExif*/)
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strCaption = "Created:  " + m_strCreated + "\n" + "\nModified:  " + m_strModified;
}

void CThumbItemPreset::FreeThumbnail()
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_listLock.Native());
    m_rendered.FreeData();
}

int32_t CThumbItemPreset::LoadThumbnail(
    uint64_t nPackedBox, int32_t /*nSlot*/, CEvent* pStop, bool /*bQuality*/, const CColorProfile* pDisplayProfile)
{
    // Each failure marks the item failed and decoded, so it is not queued again.
    auto fail = [this] {
        SetFailed(true);
        SetStage(THUMB_STAGE_DECODED);
        return static_cast<int32_t>(THUMB_FAILED_OTHER);
    };
    if (m_pRenderer == nullptr)
        return fail();
    const uint32_t nWidth = PackedWidth(nPackedBox);
    CColorProfile profile;
    const int32_t nResult = m_pRenderer->Render(GetPath(), m_nKind, nWidth, pStop, m_rendered, profile);
    // A stop is not a failure: the item keeps its state and can be rendered later.
    if (nResult == PRESET_RENDER_STOPPED)
        return THUMB_STOPPED;
    if (nResult != PRESET_RENDER_DONE)
        return fail();

    // The rendered rows are B, G, R bytes, the order of the list's bitmaps.
    const int nW = static_cast<int>(m_rendered.GetWidth(true)), nH = static_cast<int>(m_rendered.GetHeight(true));
    auto pBitmap = std::make_unique<QImage>(nW, nH, kThumbFormat);
    if (pBitmap->isNull())
        return fail();
    for (int y = 0; y < nH; ++y)
        std::memcpy(pBitmap->scanLine(y), m_rendered.GetRow(static_cast<uint32_t>(y)), static_cast<size_t>(nW) * 3);
    {
        std::lock_guard<std::recursive_timed_mutex> lock(m_listLock.Native());
        m_iccProfile = profile;
    }
    ConvertToDisplayProfile(*pBitmap, profile, pDisplayProfile);
    SetRecordedSize(nW, nH);
    // The slot size is the requested width in both directions, while the recorded size is the
    // rendered one.
    SetBitmap(*this, std::move(pBitmap), THUMB_SLOT_LIST, PackSize(nWidth, nWidth));
    SetFailed(false);
    SetStage(THUMB_STAGE_DECODED);
    return THUMB_DONE;
}
