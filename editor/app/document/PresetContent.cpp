/*
 * Builds the presets and colour-lookup files shipped with the program. MakeSets lists each look as
 * an ordered list of group preset command ids plus an optional setter. WriteShippedPresetContent
 * applies each look to its own fresh document and saves it with the document's writer into one
 * numbered folder per set. MakeLutLooks lists colour maps that MakeCubeText samples on a regular
 * grid into ".cube" text, written atomically into the LUT folder. Both tables are built once on
 * first use and then shared read-only, and the first folder, command or file that fails stops the
 * whole run with its reason.
 */
#include "editor/app/document/PresetContent.h"

#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/document/TaskPresetCommands.h"
#include "platform/AtomicFile.h"
#include "platform/NumberText.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Group preset commands by their toolbar texts.
enum : int32_t {
    // The ids go to ApplyTaskCommand as they stand; an id it does not know ends
    // WriteShippedPresetContent with "no task command" and the id.
    WB_SHADE = 32878,
    WB_TUNGSTEN = 32879,
    MICRO_50 = 33051,
    MICRO_100 = 33052,
    MICRO_100_SHADOWS = 33053,
    MICRO_150_SHADOWS = 33054,
    MICRO_200_SHADOWS = 33055,
    DETAILS_50 = 33061,
    DETAILS_100 = 33062,
    DETAILS_150 = 33064,
    DETAILS_200 = 33065,
    DETAILS_PEOPLE = 33066,
    DETAILS_ARCHITECTURE = 33067,
    DETAILS_LANDSCAPE = 33068,
    SMOOTHING_LOW = 33071,
    SMOOTHING_MEDIUM = 33072,
    SOFTNESS_33 = 33081,
    SOFTNESS_66 = 33082,
    VIGNETTE_LOW = 33091,
    VIGNETTE_MEDIUM = 33092,
    MIXER_GREEN = 33101,
    MIXER_RED = 33102,
    MIXER_BLUE = 33103,
    MIXER_ORANGE = 33104,
    SHARP_SMALL = 33131,
    SHARP_MEDIUM = 33132,
    SHARP_STRONG = 33133,
    CONTRAST_50 = 33161,
    CONTRAST_100 = 33162,
    CONTRAST_200 = 33163,
    SHADOWS_50 = 33181,
    SHADOWS_LIGHTS_50 = 33182,
};

// Black and white: the luminance mixer's weighting with the colour taken out.
void Monochrome(CVelantrixDoc& doc)
{
    doc.SetSaturation(-100, UNDO_MODE_CHANGE);
}

void Saturation(CVelantrixDoc& doc, int32_t nValue)
{
    doc.SetSaturation(nValue, UNDO_MODE_CHANGE);
}

// The outer index picks the folder ("01" for the first set), and the order inside a look is the
// order its commands are applied. Each name becomes a file name, so two looks of one set with the
// same name would share one file.
std::vector<std::vector<SPresetLook>> MakeSets()
{
    return {
        {
            { "Natural", { DETAILS_PEOPLE, SHARP_SMALL }, nullptr },
            { "Natural bright shadows", { SHADOWS_50, MICRO_50, SHARP_SMALL }, nullptr },
            { "Landscape", { DETAILS_LANDSCAPE, DETAILS_100, MICRO_100, SHARP_MEDIUM }, nullptr },
            { "Architecture", { DETAILS_ARCHITECTURE, MICRO_100_SHADOWS, SHARP_MEDIUM }, nullptr },
            { "Interior", { SHADOWS_LIGHTS_50, DETAILS_50, SMOOTHING_LOW }, nullptr },
            { "Warm evening", { WB_SHADE, CONTRAST_50, VIGNETTE_LOW }, nullptr },
            { "Cool morning", { WB_TUNGSTEN, DETAILS_50 }, nullptr },
        },
        {
            { "Strong microcontrast", { MICRO_200_SHADOWS, DETAILS_150, SHARP_MEDIUM }, nullptr },
            { "Dramatic", { MICRO_150_SHADOWS, CONTRAST_100, VIGNETTE_MEDIUM }, nullptr },
            { "Maximum details", { DETAILS_200, MICRO_200_SHADOWS, SHARP_STRONG }, nullptr },
            { "Punchy colours", { CONTRAST_100, MICRO_100 }, [](CVelantrixDoc& doc) { Saturation(doc, 30); } },
            { "Soft", { SOFTNESS_66, SMOOTHING_MEDIUM }, nullptr },
            { "Dreamy", { SOFTNESS_33, VIGNETTE_LOW }, [](CVelantrixDoc& doc) { Saturation(doc, -20); } },
            { "High contrast", { CONTRAST_200, MICRO_100_SHADOWS }, nullptr },
        },
        {
            { "Black and white", { MIXER_GREEN, CONTRAST_50 }, Monochrome },
            { "Black and white red filter", { MIXER_RED, CONTRAST_100 }, Monochrome },
            { "Black and white blue filter", { MIXER_BLUE, DETAILS_100 }, Monochrome },
            { "Black and white orange filter", { MIXER_ORANGE, MICRO_100 }, Monochrome },
            { "Black and white strong", { MIXER_ORANGE, MICRO_200_SHADOWS, CONTRAST_200, VIGNETTE_MEDIUM },
                Monochrome },
            { "Black and white soft", { MIXER_GREEN, SOFTNESS_66 }, Monochrome },
        },
    };
}

float Clamp01(float f)
{
    // Keeps every channel within 0..1, the range SLutLook promises.
    return std::clamp(f, 0.0f, 1.0f);
}

float Luma(const float (&c)[3])
{
    // The weights add up to 1, so a grey input of 0.4 in every channel gives a luma of exactly
    // 0.4.
    return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
}

std::vector<SLutLook> MakeLutLooks()
{
    return {
        { "Warm",
            [](const float(&in)[3], float(&out)[3]) {
                out[0] = Clamp01(in[0] * 1.08f + 0.02f);
                out[1] = Clamp01(in[1] * 1.01f);
                out[2] = Clamp01(in[2] * 0.88f);
            } },
        { "Cool",
            [](const float(&in)[3], float(&out)[3]) {
                out[0] = Clamp01(in[0] * 0.9f);
                out[1] = Clamp01(in[1] * 1.0f + 0.01f);
                out[2] = Clamp01(in[2] * 1.1f + 0.03f);
            } },
        { "Faded",
            [](const float(&in)[3], float(&out)[3]) {
                const float y = Luma(in);
                for (int c = 0; c < 3; ++c) {
                    // Keeps 70% of each channel's distance from the luma; the next line then lifts
                    // black to 0.1 and lowers white to 0.9.
                    const float desaturated = y + 0.7f * (in[c] - y);
                    out[c] = Clamp01(0.1f + 0.8f * desaturated);
                }
            } },
        { "High contrast black and white",
            [](const float(&in)[3], float(&out)[3]) {
                const float y = Luma(in);
                // A smooth S-curve around the middle grey.
                const float s = y * y * (3.0f - 2.0f * y);
                // With y = 0.25, s = 0.0625 × 2.5 = 0.15625 and v = 0.5 + 1.3 × (−0.34375) ≈
                // 0.053, while middle grey 0.5 stays 0.5; values pushed past the ends are clamped.
                const float v = Clamp01(0.5f + 1.3f * (s - 0.5f));
                out[0] = out[1] = out[2] = v;
            } },
        { "Teal and orange",
            [](const float(&in)[3], float(&out)[3]) {
                const float y = Luma(in);
                // Shadows towards teal, highlights towards orange.
                const float t = y - 0.5f;
                out[0] = Clamp01(in[0] + 0.12f * t);
                out[1] = Clamp01(in[1] + 0.02f * t);
                out[2] = Clamp01(in[2] - 0.12f * t);
            } },
    };
}

bool WriteText(const fs::path& path, const std::string& strText, std::string& strError)
{
    if (WriteFileAtomically(path, strText.data(), strText.size()))
        return true;
    // The reason is taken from errno as the failed write left it.
    strError = path.string() + ": " + std::strerror(errno);
    return false;
}

bool MakeFolder(const fs::path& folder, std::string& strError)
{
    std::error_code ec;
    // The error_code overload does not throw, and a folder that already exists is not an error.
    fs::create_directories(folder, ec);
    if (!ec)
        return true;
    strError = folder.string() + ": " + ec.message();
    return false;
}

} // namespace

const std::vector<std::vector<SPresetLook>>& GetShippedPresetSets()
{
    // A function-local static is built on the first call, with initialisation that C++ makes
    // thread-safe, and is kept for the program's lifetime.
    static const std::vector<std::vector<SPresetLook>> sets = MakeSets();
    return sets;
}

const std::vector<SLutLook>& GetShippedLutLooks()
{
    static const std::vector<SLutLook> looks = MakeLutLooks();
    return looks;
}

std::string MakeCubeText(const SLutLook& look, int32_t nSize)
{
    std::string strText = "TITLE \"" + look.strName + "\"\nLUT_3D_SIZE " + std::to_string(nSize) + "\n";
    // With the 17 points the writer uses, the step is 1/16 = 0.0625, so index 8 samples 0.5 and
    // index 16 samples 1.0.
    const float fStep = 1.0f / static_cast<float>(nSize - 1);
    // Blue is the outer loop and red the inner one, so red changes fastest from line to line; 17
    // points per axis give 17³ = 4913 data lines.
    for (int32_t b = 0; b < nSize; ++b)
        for (int32_t g = 0; g < nSize; ++g)
            for (int32_t r = 0; r < nSize; ++r) {
                const float in[3] = { r * fStep, g * fStep, b * fStep };
                // Zeroed so that a channel the map leaves unset is written as 0.
                float out[3] = { 0, 0, 0 };
                look.map(in, out);
                strText += FixedNumberText(out[0], 6) + " " + FixedNumberText(out[1], 6) + " "
                    + FixedNumberText(out[2], 6) + "\n";
            }
    return strText;
}

bool WriteShippedPresetContent(const fs::path& root, std::string& strError)
{
    const auto& sets = GetShippedPresetSets();
    for (size_t nSet = 0; nSet < sets.size(); ++nSet) {
        // Set index 0 becomes "01", index 1 "02" and index 2 "03".
        const fs::path folder = root / "Presets" / ("0" + std::to_string(nSet + 1));
        if (!MakeFolder(folder, strError))
            return false;
        for (const SPresetLook& look : sets[nSet]) {
            // Each look gets a fresh document, so the settings of one look never carry over into
            // the next.
            CVelantrixDoc doc;
            // The looks are settings only: no pass is run while they are made.
            doc.m_pfnOnStartProcessing = [](CTask*, int32_t) { return false; };
            // The chain must exist before any command can change its tasks' settings.
            if (!doc.BuildTaskList()) {
                strError = "the processing chain could not be built";
                return false;
            }
            for (int32_t nId : look.commands)
                if (!ApplyTaskCommand(doc, nId)) {
                    strError = look.strName + ": no task command " + std::to_string(nId);
                    return false;
                }
            // The setter runs after the commands, so its value (saturation −100 for the
            // black-and-white looks) is the one saved.
            if (look.extra)
                look.extra(doc);
            const fs::path path = folder / (look.strName + ".vxh");
            if (!doc.OnSaveDocument(path)) {
                strError = path.string() + ": not written";
                return false;
            }
        }
    }
    const fs::path lutFolder = root / "3DLUT" / "01";
    if (!MakeFolder(lutFolder, strError))
        return false;
    // Every LUT is written with 17 points per axis.
    for (const SLutLook& look : GetShippedLutLooks())
        if (!WriteText(lutFolder / (look.strName + ".cube"), MakeCubeText(look, 17), strError))
            return false;
    return true;
}
