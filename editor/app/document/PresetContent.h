#pragma once
// The presets and 3D LUTs shipped with the program, made at build time: the
// three preset sets are looks combined from the processing groups' own
// preset commands (and a few setter values), each applied to a fresh
// project document and written with the document's project writer, so that
// every shipped preset is a file the program itself reads; the LUT folder
// holds a few colour looks as ".cube" text files.
//
// The files go below a root folder laid out as the program's data folder:
// "Presets/01" to "Presets/03" and "3DLUT/01".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class CVelantrixDoc;

struct SPresetLook {
    // The file name without extension.
    std::string strName;
    // Task commands applied in order (TaskPresetCommands.h).
    std::vector<int32_t> commands;
    // Further changes a command cannot make (colour saturation, say).
    std::function<void(CVelantrixDoc&)> extra;
};

// The looks of the three preset sets, set by set.
const std::vector<std::vector<SPresetLook>>& GetShippedPresetSets();

// A colour look of the LUT folder: the output colour of an input colour,
// every channel 0..1.
struct SLutLook {
    std::string strName;
    std::function<void(const float (&in)[3], float (&out)[3])> map;
};
const std::vector<SLutLook>& GetShippedLutLooks();

// The text of a ".cube" file of the look with nSize points per axis (red
// fastest), values with six decimals.
std::string MakeCubeText(const SLutLook& look, int32_t nSize);

// Writes every shipped preset and LUT below root (folders made as needed).
// False with the reason in strError when a file could not be written.
bool WriteShippedPresetContent(const std::filesystem::path& root, std::string& strError);
