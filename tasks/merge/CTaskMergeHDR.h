#pragma once
// The merge step of the chain, right after the load task: prepares the
// bracketed exposures the load task decoded for the fusion task. It pads the
// source images for panorama mode, aligns them, removes ghosts and builds
// the per-exposure luminance and weight maps of the chosen HDR mode. It has
// no output image of its own: everything it makes is kept in the load task's
// project items (m_pWorkImage, m_bAligned, m_pLumaMap, m_pWeightMap), which
// are its cache between runs.
//
// HDR modes (m_nHdrMode): 0 contrast detection, 1 edge detection, 2 natural.
// A record can hold another value (old project files hold 3): the task then
// works as in mode 2 (no panorama border, luminance maps only) while the
// record keeps the stored value.
//
// Restart stages: 1 alignment, 2 ghost removal, 3 maps; the document's
// change codes are 0 for the panorama switch, 1 the align flag, 2 the ghost
// flag and 3 the HDR mode. A change taken in at a checkpoint makes Run take
// its decisions again from the top with the new snapshot; nothing is
// repeated that is still valid for it.
//
// Cache decisions are taken only inside Run, on the processing thread: a
// snapshot handed to a running pass never frees items the run may be using.
// Switching the align flag (or panorama mode being on) releases every
// item's caches at the start of the next run. A run from the start (after
// memory was given back, say) makes what is missing and does not clean
// ghost-free copies a second time.
//
// Run results: 1 done (also for an empty list and for a single image, which
// passes through as the output), 0 stopped, -2 out of memory ("Not enough
// memory"), -1 for images that do not suit, or the failing result of a step.
// A failed ghost removal or map step releases every item's caches; a failed
// alignment leaves the items unaligned.

#include "tasks/framework/CTask.h"
#include "tasks/framework/CTaskParams.h"
#include "tasks/load/CThumbItemProject.h"

#include <cstdint>
#include <functional>
#include <memory>

// Restart stages of the merge task.
constexpr int32_t kMergeStageAlign = 1;
constexpr int32_t kMergeStageGhosts = 2;
constexpr int32_t kMergeStageMaps = 3;

class CTaskParamsMergeHDR : public CTaskParams {
public:
    // Copies and compares the five fields; the enabled flag is neither
    // copied nor compared.
    void CopyFrom(const CTaskParams& other) override;
    bool IsEqual(const CTaskParams& other) const override;
    // Five 32-bit words, no enabled flag: align (BOOL), panorama (BOOL), HDR
    // mode, remove ghosts (BOOL), panorama mode. Older schemas lack words
    // (fields keep their values) and numbered the modes differently; a
    // record that cannot be read is left unchanged.
    void Serialize(Archive& ar) override;

    bool m_bRemoveGhosts = false;
    bool m_bAlignImages = false;
    // Panorama mode is on: blocks the alignment.
    bool m_bPanorama = false;
    int32_t m_nHdrMode = 2;
    // Border mode of the panorama: 0 none, 1 wrapped columns on the right.
    int32_t m_nPanoramaMode = 0;
};

class CTaskMergeHDR : public CTask {
public:
    CTaskMergeHDR();

    // With exactly one item, that item's source image; otherwise the base
    // rule (null: the task makes no output).
    CAImage* GetOutputImage() override;
    // Creates nothing.
    bool CreateOutput() override { return true; }
    bool IsBypassed() override { return false; }
    // Gives nothing while the pass is at the fusion task (it reads the
    // caches) or at the load task (it replaces the items and their caches).
    // Otherwise frees the first of: the first item's weight map that exists
    // (one per call), all luminance maps, all working images (the items are
    // no longer aligned); marks the task dirty. False when nothing was freed.
    bool ReleaseCache(CTask* pReader) override;
    // A record with the settings' defaults for ghost removal, alignment and
    // the HDR mode.
    std::unique_ptr<CTaskParams> CreateParams() override;
    int32_t Run(int32_t nStage) override;
    // The current record's panorama mode.
    int32_t GetPanoramaMode() override;

    // Gives every source image the panorama border of the snapshot's HDR
    // mode and panorama mode; items whose image changes size lose their
    // caches. 1, or -1 when borders cannot be removed, -2 when memory runs
    // out ("Not enough memory").
    int32_t PrepareBorders();
    // Releases the caches of every item.
    void ReleaseItemCaches();

    // The HDR mode whose maps the items hold (-1: none, or incomplete). The
    // fusion task reads it through this pointer, not the live record.
    const int32_t* GetBuiltHdrModePtr() const { return &m_nBuiltHdrMode; }

    // The mode the task works in for a record's HDR mode.
    static int32_t EffectiveHdrMode(int32_t nHdrMode);
    // Border base in percent of the short side for an HDR mode (0 for mode 2
    // and any mode outside 0..2), computed in single precision.
    static float BorderPercent(int32_t nHdrMode);
    // Border b for a blur radius of fRadius pixels: kernel length k = 1 for
    // a radius of 0, else (round(5 r + 1) with bit 0 set) + 1; b = k / 2.
    static int32_t BorderFromRadius(float fRadius);
    // The border of an HDR mode for a first image (nominal short side).
    static int32_t BorderForImage(const CAImage& first, int32_t nHdrMode);

    // The load task's list of project items (not owned).
    CThumbProjectList* m_pImages = nullptr;
    bool m_bLastAlign = false;
    bool m_bLastRemoveGhosts = false;
    // Called on the processing thread just before each checkpoint of Run
    // with its stage (tests use it to change settings while a step runs).
    std::function<void(int32_t)> m_pfnBeforeStage;

private:
    // The checkpoint of nStep for a run started at nRunStage; true when it
    // took in a snapshot that differs from p.
    bool TakeStage(int32_t nStep, int32_t nRunStage, const CTaskParamsMergeHDR& p);
    void DeleteWeightMaps();
    int32_t Align();

    // Every item's working image is a ghost-free copy made by this task.
    bool HoldsGhostFreeCopies() const;

    int32_t m_nBuiltHdrMode = -1;
    // The working images were cleaned by the last ghost removal and have not
    // been replaced since (see HoldsGhostFreeCopies).
    bool m_bGhostFree = false;
    // Set by PrepareBorders when it changed a source image.
    bool m_bBordersChanged = false;
};
