#pragma once
// The editor's command line: options, the project to open, the hand-back
// file of a photo catalogue program that uses the editor as its external
// editor, and the images.
//
//   -lr  hand-back mode         -n   raw noise reduction
//   -ca  remove aberration      -al  align the images
//   -dg  remove ghosts          -pn  panorama mode
//
// Options are matched exactly and case-sensitively; any other argument that
// begins with '-' is a switch the editor does not know and is skipped
// ("--Restart" among them, see HasRestartArgument). Every other argument is
// a path, kept as given (a relative one is completed with the current
// folder, since a running editor may take it over from another process): a
// name ending in ".vxh" (in any case) is the project, one ending in ".cbk"
// the hand-back file, anything else an image; an image equal to the one
// before it is dropped. Start-up opens the first image, else the project,
// else a new project.

#include <filesystem>
#include <string>
#include <vector>

class CVelantrixCommandLineInfo {
public:
    // What start-up does with the command line: a new project, or open
    // strFileName.
    enum EShellCommand { FileNew = 0, FileOpen = 1 };

    // Fills the record from the program's arguments (argv[0], the program,
    // is skipped).
    void ParseCommandLine(int argc, const char* const* argv);
    // The same from the arguments after the program name.
    void ParseCommandLine(const std::vector<std::string>& args);

    EShellCommand m_nShellCommand = FileNew;
    // The project or the first image: what start-up opens.
    std::string m_strFileName;

    std::vector<std::string> imagePaths;
    std::string strProjectPath;
    std::string strHandBackPath;
    bool bHandBack = false;
    bool bRawNoise = false;
    bool bRemoveCA = false;
    bool bAlign = false;
    bool bDeghost = false;
    bool bPanorama = false;
};

// True when one argument (after the program name) is exactly "--Restart".
bool HasRestartArgument(const std::vector<std::string>& args);

// Writes the saved image's path into the hand-back file as its only text
// (UTF-8, no line end). The file is replaced in one step through CAtomicFile
// (a new file in the same folder with the old file's mode, flushed, then
// renamed over it), so a reader never sees it half written and a failure
// leaves the old file as it was. False with the reason when it cannot be
// written.
bool WriteHandBackFile(
    const std::filesystem::path& handBackFile, const std::string& strSavedPath, std::string* pError = nullptr);
