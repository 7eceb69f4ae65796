#pragma once
// The first task of the chain: decodes the project's source images, upright
// (the loader turns them by their recorded orientation), into 16-bit RGB
// images, optionally reduces their noise and chromatic aberration, keeps
// them in a list of its own (where the merge and fusion tasks find them) and
// installs the task list's display colour transform from the first image's
// profile. It has no output image of its own: its output is the first
// decoded image.
//
// Images are decoded only when no own item with the same path, exposure and
// light-recovery switch holds one already, or when the item is marked for
// reloading (a change of the noise or aberration switch marks every item).
//
// Run results: 1 done; 0 stopped (images decoded so far stay and are reused);
// 3 no images (no error text); -1 a file could not be decoded (the reader's
// text, a line break and the path), or images of different sizes
// ("Images must have the same sizes", a line break and the path); the result
// of the noise or aberration reduction when it fails. A file that fails does
// not end the load: every wanted file is tried, so that the error text names
// each one that failed (its reason, a line break and its path; one file
// apart from the next by an empty line), and the images that were read stay
// for the next run.
//
// The own items are the project's sources only once a run has read every
// one of them: from the start of a run until one ends done, the task hands
// out no output (GetOutputImage, GetSingleImage), so that nothing after a
// failed or unfinished load takes one source for the project's picture.
//
// Threads: Run on the processing thread. SetImages, ClearImages and
// ReleaseImageData are called by the document while no pass runs. The list
// of own items is guarded by its own mutex for GetOutputImage and
// ReleaseCache; the current record only under the task mutex.

#include "tasks/framework/CTask.h"
#include "tasks/load/CThumbItemProject.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

inline constexpr const char* kStrLoadingImages = "Loading Images";
inline constexpr const char* kStrImagesSameSize = "Images must have the same sizes";
// Progress text of a load whose display transform could not be installed.
inline constexpr const char* kStrNoDisplayTransform
    = "The display colour transform could not be built: images are shown without colour management";

class CTaskParamsLoad : public CTaskParams {
public:
    // The switches default to the settings "DefaultNoiseReduction" and
    // "DefaultCAReduction".
    CTaskParamsLoad();

    // Replaces the items by clones of the other's, copies m_fRawWb, and when
    // a switch differs copies both and marks every item for reloading.
    void CopyFrom(const CTaskParams& other) override;
    // Every item of either record has a counterpart in the other (this
    // record's counterpart holding a decoded image), and equal switches.
    // Records that list images never compare equal: items of parameter
    // records hold no decoded images.
    bool IsEqual(const CTaskParams& other) const override;
    // No enabled flag: the item count (u32), the items, the switches (u32:
    // bit 0 noise, bit 1 aberration), a reserved u32 (0) and, from schema 48,
    // the four white-balance multipliers. Reading replaces the items; a
    // record that cannot be read keeps its own.
    void Serialize(Archive& ar) override;

    CThumbProjectList m_items;
    bool m_bNoiseReduction;
    bool m_bCaReduction;
    // Multipliers for the raw decoder; all 0: the camera's, which the decoder
    // then writes back into the current record.
    float m_fRawWb[4] = { 0, 0, 0, 0 };
};

// First schema that stores the raw white-balance multipliers.
constexpr uint32_t kRawWbSchema = 48;

class CTaskLoadImages : public CTask {
public:
    CTaskLoadImages();
    ~CTaskLoadImages() override;

    // The decoded image of the first own item when there is an own item
    // (even one without an image); otherwise the base rule. Null while no
    // run has ended done since the last one started. Another thread
    // may lock the image later: an image handed out here is never deleted
    // while the task lives (when the task lets it go its pixels are freed
    // under its lock and the empty image is kept until ClearImages).
    CAImage* GetOutputImage() override;
    // The decoded image of the only own item (handed out as above); null
    // unless there is exactly one own item and the last run ended done.
    CAImage* GetSingleImage();
    // Creates nothing.
    bool CreateOutput() override { return true; }
    bool IsBypassed() override { return false; }
    // Deletes the decoded image of the first own item that is not the output
    // and whose lock is free; marks the task dirty. While the pass is at the
    // merge task nothing goes; at the fusion task only images that a
    // working image replaces.
    bool ReleaseCache(CTask* pReader) override;
    // Deletes the decoded image of the own item pItem, as ReleaseCache
    // does, for a step that has made its working image and will not read
    // the source again in this pass: not the output's, not one whose lock is
    // taken. True when it went.
    bool ReleaseSource(const CThumbItemProject* pItem);
    std::unique_ptr<CTaskParams> CreateParams() override { return std::make_unique<CTaskParamsLoad>(); }
    int32_t Run(int32_t nStage) override;

    // Replaces the current record's items by clones of the list's.
    void SetImages(const CThumbProjectList& list);
    // Deletes every own item and every image kept after it was handed out,
    // and zeroes the current record's multipliers.
    void ClearImages();
    // Drops the merge caches of every own item; the task is not processed.
    void ReleaseImageData();

    // Own items, in project order after a successful run. Not to be used
    // while a pass runs.
    const CThumbProjectList& GetLoaded() const { return m_loaded; }
    // The same list for the merge and fusion tasks, which keep their caches
    // in its items (on the processing thread only).
    CThumbProjectList* GetLoadedItems() { return &m_loaded; }

    int32_t m_nMaxSize = -1;
    int32_t m_nRawProfile = 0;
    int32_t m_nRawDemosaic = 0;
    bool m_bRawNR = false;
    bool m_bRawAutoExp = false;

protected:
    // A new empty image to decode into.
    virtual std::unique_ptr<CAImageRGB16> NewImage();
    // Installs the display transform (owned from here on) in the task list;
    // a CTasks::SetColorTransform result.
    virtual int32_t InstallDisplayTransform(HTRANSFORM hTransform, bool bBuildLut);

    // Scales the image down to a largest side of nMaxSize (unsigned: -1
    // never scales). 1, -2 out of memory, or the resampling's result.
    int32_t ScaleDown(CAImageRGB16* pImage, uint32_t nMaxSize);
    // Noise reduction and aberration removal over the range nLow..nHigh.
    int32_t ReduceNoise(CAImageRGB16* pImage, uint32_t nLow, uint32_t nHigh);
    int32_t RemoveAberration(CAImageRGB16* pImage, uint32_t nLow, uint32_t nHigh);

private:
    // Decodes the item's file with its progress, error text and stop event
    // in pProgress; with bRecover (on the processing thread only) recovers
    // memory and tries again while the decoder runs out of it.
    int32_t Decode(const CThumbItemProject& item, CAImageRGB16* pImage, CTaskProgress* pProgress, bool bRecover);
    // A new empty image with the default resolution, to decode into.
    std::unique_ptr<CAImageRGB16> NewDecodeTarget();

    // Under m_loadedMutex: notes an image as handed out to another thread.
    CAImage* HandOut(CAImageRGB16* pImage);
    // Under m_loadedMutex: an image taken out of its item whose pixels were
    // freed under its lock; kept when it was handed out, else deleted.
    void Discard(std::unique_ptr<CAImageRGB16> pImage);
    // Takes the image out of its slot, frees its pixels after whoever holds
    // its lock, and discards it.
    void DeleteImage(std::unique_ptr<CAImageRGB16>& pSlot);
    // Under m_loadedMutex: frees and discards the item's decoded image when
    // its lock is free, and marks the task dirty. True when it went.
    bool FreeSourceLocked(CThumbItemProject& item);

    CThumbProjectList m_loaded;
    // Whether the last run ended done: cleared when a run starts, set once it
    // has read every wanted file.
    std::atomic<bool> m_bComplete { false };
    // Images GetOutputImage handed out that are still in an item, and images
    // handed out and let go since (empty).
    std::vector<const CAImage*> m_handedOut;
    std::vector<std::unique_ptr<CAImageRGB16>> m_retired;
    mutable std::mutex m_loadedMutex;
};
