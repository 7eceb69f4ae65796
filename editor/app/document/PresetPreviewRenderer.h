#pragma once
// The renderer behind the presets panel: a private project document whose
// chain runs the project's own source images through one preset file or 3D
// LUT file at a time, at thumbnail width, and hands back the chain's final
// image as 8-bit RGB.
//
// The private document shares nothing with the project but the source files
// (the load task gets clones of the project's load record, which hold no
// decoded images) and the settings: it has no window, no strip and no views,
// its passes post no messages, and it never reaches the project's tasks.
//
// Threads: Render runs on one thread at a time (the panel's single loader).
// Every other operation is called by the window thread while no Render runs
// (the panel stops its loader first).

#include "editor/app/document/CVelantrixDoc.h"
#include "image/pixels/CAImageRGB8.h"

#include <cstdint>
#include <filesystem>
#include <functional>

class CEvent;

// What a preview file holds.
enum EPresetFileKind : int32_t {
    PRESET_KIND_SETTINGS = 0,
    PRESET_KIND_LUT = 1,
};

// Results of CPresetPreviewRenderer::Render.
enum PresetRenderResult : int32_t {
    PRESET_RENDER_DONE = 1,
    PRESET_RENDER_STOPPED = 0,
    PRESET_RENDER_FAILED = -2,
};

// The kind of a list whose file mask is strMask: LUTs for "*.cube;*.v3dl",
// settings for "*.vxh", -1 for any other mask.
int32_t PresetKindOfMask(const std::string& strMask);

class CPresetPreviewRenderer {
public:
    // While a render waits for its pass it sees the stop event at once and
    // looks for the pass's end this often.
    static constexpr uint32_t kStopSliceMs = 2;

    CPresetPreviewRenderer() = default;
    CPresetPreviewRenderer(const CPresetPreviewRenderer&) = delete;
    CPresetPreviewRenderer& operator=(const CPresetPreviewRenderer&) = delete;
    // Stops a pass that still runs.
    ~CPresetPreviewRenderer();

    // Builds the private chain; false when a task could not be made.
    bool Create();

    // Renders the file of the kind at nWidth pixels wide into rendered (its
    // buffer reused when the size fits; the sources are decoded again when
    // the width differs from the last render's), waiting for the private
    // pass with pStop as the way out. PRESET_RENDER_DONE with the image and, in
    // profile, the first source image's colour profile (empty when it has
    // none); PRESET_RENDER_STOPPED when pStop was set (the pass is stopped
    // and joined before the return); PRESET_RENDER_FAILED when the file
    // cannot be read, the pass fails or leaves no image.
    int32_t Render(const std::filesystem::path& path, int32_t nKind, uint32_t nWidth, CEvent* pStop,
        CAImageRGB8& rendered, CColorProfile& profile);

    // Hands the project's load record to the private load task, keeping the
    // private record's noise-reduction option (a difference in that option
    // alone does not count). True when the images differ, which makes the
    // next render decode them again.
    bool SyncSourceImages(const CTaskParamsLoad& project);
    // Drops everything the private chain holds (undo list, caches, decoded
    // sources); the next render decodes the sources again.
    void Release();

    CVelantrixDoc& GetDocument() { return m_doc; }

    // Test seam: called on the rendering thread right after the private pass
    // was started.
    std::function<void()> m_pfnOnPassStarted;

private:
    CVelantrixDoc m_doc;
};
