#pragma once
// The 3D LUT step of the chain: applies a colour look-up table file (".cube"
// or ".v3dl") to the 16-bit RGB image with an opacity and a "Preserve
// luminosity" amount. The table is read when the task runs and stays loaded
// while the path is unchanged. Interactive passes keep two work images, the
// input run through the plain table and through the luminosity-preserving
// table at full strength, so that a change of opacity or luminosity costs
// only the blend. A preset-preview pass makes one direct pass instead.
//
// Every setting has change code 0: a change to the running task restarts it.

#include "tasks/colour/C3DLut.h"
#include "tasks/framework/CTask.h"
#include "tasks/framework/CTaskParams.h"

#include "image/pixels/CAImageRGB16.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

struct ParallelBlock;

namespace vxstr {
inline constexpr const char* k3DLut = "3D LUT";
inline constexpr const char* kFileNotFound = "File not found";
} // namespace vxstr

class CTaskParams3DLut : public CTaskParams {
public:
    void CopyFrom(const CTaskParams& other) override;
    // Enabled flag, path, opacity and luminosity (not the display name).
    bool IsEqual(const CTaskParams& other) const override;
    // Schema below 56: nothing (defaults, enabled flag unchanged); 56: base,
    // path, opacity, luminosity as a 16-bit 0/1 (x 100); 57 and above: base,
    // path, opacity, luminosity. Opacity and luminosity are limited to
    // 0..100 when loading; a record that cannot be read is left unchanged.
    void Serialize(Archive& ar) override;

    // Stores the path and derives the display name: the text after the last
    // path separator ("/" or "\\"), less its last five characters.
    void SetFileName(const std::string& strPath);

    std::string m_strPath;
    std::string m_strDisplayName;
    int32_t m_nOpacity = 100;
    int32_t m_nLuminosity = 0;
};

// Parameter block of the row workers. Input, output and work images are
// 16-bit RGB of the same canvas size.
struct SLutRowParams {
    int32_t nOpacity = 100;
    int32_t nLuminosity = 0;
    // The table the pass reads (plain or luminosity-preserving), N points.
    const uint16_t* pTable = nullptr;
    int32_t nSize = 0;
    const CAImage* pInput = nullptr;
    CAImage* pOutput = nullptr;
    // BlendLutRows only.
    const CAImage* pPlain = nullptr;
    const CAImage* pLuminosity = nullptr;
};

// Rows of the input through a 3D table (trilinear) or a 1D table (linear per
// channel) into the output, then blended over the input by the opacity; and
// the blend of the two work images by the luminosity, over the input by the
// opacity. Context: SLutRowParams. 1 done, 0 stopped.
int32_t ApplyLut3DRows(ParallelBlock* pBlock);
int32_t ApplyLut1DRows(ParallelBlock* pBlock);
int32_t BlendLutRows(ParallelBlock* pBlock);

// The colour of a 3D table for one input colour (R, G, B), and of a 1D table.
void InterpolateLut3D(const uint16_t* pTable, int32_t nSize, const int32_t* pIn, int32_t* pOut);
void InterpolateLut1D(const uint16_t* pTable, int32_t nSize, const int32_t* pIn, int32_t* pOut);

// Where the LUT preset folders are: folder of slot nSlot (4..8 for the five
// 3D LUT groups); false when it cannot be had.
using LutPresetFolderFunc = std::function<bool(int32_t nSlot, std::filesystem::path& folder)>;

class CTask3DLut : public CTask {
public:
    CTask3DLut();
    ~CTask3DLut() override;

    // True unless enabled with an opacity and a path (current record).
    bool IsBypassed() override;
    // Frees one thing per call: the table, the luminosity work image, the
    // plain work image.
    bool ReleaseCache(CTask* pRequester) override;
    std::unique_ptr<CTaskParams> CreateParams() override;
    // Reads the table when needed, then the work images that are missing and
    // the blend (or the direct pass of a preset preview). A TaskRunResult.
    int32_t Run(int32_t nStage) override;
    // A pass that starts before this task changes the input: both work
    // images are dropped.
    void OnProcessingRestart(CTask* pStartTask) override;

    // The current record's path (empty without a record).
    std::string GetFileName();
    // Sets the current record's path; the file is read when the task runs.
    void SetFileName(const std::string& strPath);
    // Empties the table; true when one was held.
    bool UnloadLut();
    // Reads the table from the path, or from the file of that name in a LUT
    // preset folder when the path holds none. 1 loaded, 0 stopped, -1
    // failed with the error text set ("File not found" and the path, "Error
    // loading file", or "Not enough memory").
    int32_t LoadLut(const std::string& strPath);

    C3DLut m_lut;
    CAImageRGB16 m_imagePlain;
    CAImageRGB16 m_imageLuminosity;
    std::string m_strLoadedPath;
    // Locates the preset folders; empty: the application's (g_app), and
    // none are searched when that is empty too.
    LutPresetFolderFunc m_pfnPresetFolder;
    // Called before each step of a run (1 plain image, 2 luminosity image,
    // 3 blend, 4 preview pass); for tests.
    std::function<void(int32_t nStep)> m_pfnOnStep;
};
