#pragma once
// The program's folders. Presets and 3D LUTs the user keeps live in the
// user's data folder ($XDG_DATA_HOME, else ~/.local/share, then
// "Quorvalund/Velantrix"); those shipped with the program live in its data
// folder (<program folder>/../share/velantrix). Temporary files go into a
// folder of the user's own that no one else may enter.

#include <cstdint>
#include <filesystem>
#include <string>

// The folder of the program file, ending with a separator; false when the
// program file cannot be found.
bool GetProgramFolder(std::filesystem::path& folder);
// The folder of the files shipped with the program, ending with a
// separator; false when the program folder cannot be found.
bool GetProgramDataFolder(std::filesystem::path& folder);
// Points GetProgramDataFolder at another folder (a test program does not
// lie beside the shipped files); an empty path brings back the folder
// beside the program.
void SetProgramDataFolder(const std::filesystem::path& folder);
// The user's data folder of the program, ending with a separator; false
// when the user has no home folder.
bool GetUserDataFolder(std::filesystem::path& folder);

// The user's preset folder of a slot and its file mask: slots 0 to 3 are
// "Presets/01" to "Presets/04" with "*.vxh", slots 4 and up "3DLUT/01" and
// on ("0" followed by slot - 3) with "*.cube;*.v3dl". The folder is created
// when missing (MakeUserPresetFolder: LUT folder 1 comes with the shipped
// LUTs). False, and both outputs unchanged, for a negative slot or when the
// user's data folder cannot be had.
bool GetPresetFolder(int32_t nSlot, std::filesystem::path& folder, std::string& strMask);
// The same below the user's data folder userRoot, with the program's data
// folder programRoot (empty: none). The folder is made when missing, with
// its parents. LUT folder 1 (slot 4) is made whole with copies of the LUTs
// of the same slot below programRoot: it shows up only with them, and only
// the call that makes it copies them, so a LUT the user deletes later stays
// deleted. Every path that may make that folder first goes through here.
// The outputs are set for every slot from 0 on; the result is false for a
// negative slot (outputs unchanged) and when the folder is not there
// afterwards.
bool MakeUserPresetFolder(int32_t nSlot, const std::filesystem::path& userRoot,
    const std::filesystem::path& programRoot, std::filesystem::path& folder, std::string& strMask);
// The same slot in the program's data folder (presets shipped with the
// program; never created).
bool GetBundledPresetFolder(int32_t nSlot, std::filesystem::path& folder, std::string& strMask);

// The user's private temporary folder, ending with a separator:
// "velantrix-tmp-<uid>" in $TMPDIR (else /tmp), created with mode 0700 and
// checked before use (a real folder owned by the user, mode 0700). False
// when it cannot be created or fails the check.
bool GetTempFolder(std::filesystem::path& folder);

// Lets the image library and the tasks find the preset folders (the 3D LUT
// task looks for a missing LUT file in the LUT slots).
void InstallPresetFolderHook();
