#pragma once
// One preset or 3D LUT file of the presets list. Its picture is the
// project's own image processed with the file: the list's private renderer
// runs the whole chain at the thumbnail's width, and the result becomes the
// list bitmap, converted from the first source image's profile to the
// display's. Kind 0 is a preset file, 1 a 3D LUT file.

#include "editor/app/document/PresetPreviewRenderer.h"
#include "thumbs/CThumbItemFile.h"

class CThumbItemPreset : public CThumbItemFile {
public:
    CThumbItemPreset() = default;
    CThumbItemPreset(CPresetPreviewRenderer* pRenderer, int32_t nKind);
    ~CThumbItemPreset() override;

    std::unique_ptr<CThumbItem> CreateInstance() const override;
    void CopyFrom(const CThumbItem& other) override;
    // The caption: the file's creation and modification times.
    void UpdateInfoText(const CExifData* pExif) override;
    // Frees the rendered image's pixels under the list bitmap's lock.
    void FreeThumbnail() override;
    // Renders the preview at the box's width: 1 rendered, 0 stopped, -2
    // failed (the item is marked failed and not tried again until the list
    // is refreshed). Slot and quality are not used.
    int32_t LoadThumbnail(uint64_t nPackedBox, int32_t nSlot, CEvent* pStop, bool bQuality,
        const CColorProfile* pDisplayProfile) override;

    int32_t GetKind() const { return m_nKind; }

private:
    CAImageRGB8 m_rendered;
    CPresetPreviewRenderer* m_pRenderer = nullptr;
};
