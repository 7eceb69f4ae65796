#pragma once
// What files dropped on the main window mean, anywhere but on a project's
// image strip (the strip adds what is dropped on it to its own project).
//
// A drop opens one project, as the command line does: every image of it
// becomes one new project, in the drop's order, and a project file dropped
// alone is opened. Images win over project files dropped with them: a whole
// folder's files, selected and dragged at once, hold the bracket and often
// the project saved beside it, and the bracket is what the photographer
// meant. A project file is judged by its content when the drag comes, so a
// damaged one is refused beside the pointer and never closes the open
// project. Folders, files the editor cannot read (sidecars, documents) and
// addresses of other computers are left out; a drop left with nothing to
// open is refused with the reason, as is one of several project files and
// no image, since the editor keeps one project open.

#include <QList>
#include <QUrl>

#include <functional>
#include <string>
#include <vector>

// What one dropped local path is to the editor.
enum class EDroppedFile { Image, Project, Folder, Other, DamagedProject };

// How the editor takes the file at the path: a folder; a regular file named
// ".vxh" (in any case) is a project when its content reads as one, header
// and every record, and a DamagedProject (cut short, another program's
// file, any bytes given that name) when it does not; one with an image extension the
// programs list, or any other the camera-raw reader recognises by its
// content (the loader reads every unlisted extension as camera raw), is an
// image; anything else, a file that has gone among them, is Other.
EDroppedFile ClassifyDroppedFile(const std::string& strPath);

struct SMainFrameDrop {
    enum class EAction { OpenImages, OpenProject, Refuse };
    EAction action = EAction::Refuse;
    // The images of the new project, or the one project file.
    std::vector<std::string> paths;
    // Why a drop of files is refused; empty for a drag that brings no file
    // or address at all (text), which is refused without a word.
    std::string strText;

    bool IsTaken() const { return action != EAction::Refuse; }
};

class CMainFrameDrop {
public:
    static constexpr const char* kOnlyFolders
        = "Velantrix cannot open folders. Drop the image files themselves, or a project file (.vxh).";
    static constexpr const char* kNothingToOpen
        = "Velantrix cannot open these files. Drop image files, or a project file (.vxh).";
    static constexpr const char* kSeveralProjects
        = "Velantrix keeps one project open. Drop a single project file (.vxh).";
    static constexpr const char* kDamagedProject
        = "Velantrix cannot open this project file: it is damaged, or it is not a Velantrix project.";
    static constexpr const char* kNotLocal
        = "Velantrix opens files on this computer only. Save the images first, then drop the files.";

    using Classify = std::function<EDroppedFile(const std::string&)>;

    // The meaning of the dropped addresses; classify tells what each local
    // path is (ClassifyDroppedFile when empty).
    static SMainFrameDrop Decide(const QList<QUrl>& urls, const Classify& classify = {});
};
