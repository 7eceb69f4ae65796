#pragma once
// What a list of a project's images (the editor's image strip, the
// browser's project) takes from files dragged onto it: the image files the
// programs read, in the drag's order. Folders, project files, files that
// are no image (texts, sidecars) and addresses of other computers are left
// out; a drag left with no image is refused with the reason, which the list
// shows beside the pointer, and the list stays as it was.

#include <QList>
#include <QUrl>

#include <functional>
#include <string>
#include <vector>

// What one dropped local path is to a list of images.
enum class EListDroppedFile { Image, Folder, Project, Other };

// How a list of images takes the file at the path: a folder; a file named
// as a project of either program (".vxh", ".vxp", in any case) is a
// project; a regular file with an image extension the programs list, or any
// other that the camera-raw reader recognises by its content (read through
// the one descriptor opened for the check), is an image; anything else, a
// file that has gone among them, is Other.
EListDroppedFile ClassifyListDroppedFile(const std::string& strPath);

struct SImageListDrop {
    // The images to add, in the drag's order.
    std::vector<std::string> images;
    // Why the drag is refused; empty for one that brings no address at all.
    std::string strText;

    bool IsTaken() const { return !images.empty(); }
};

class CImageListDrop {
public:
    static constexpr const char* kFolders = "Folders cannot be added to a project. Drop the image files themselves.";
    static constexpr const char* kProjects = "Project files cannot be added to a project's images. Drop image files.";
    static constexpr const char* kNotImages = "These files are not images that can be added. Drop image files.";
    static constexpr const char* kNotLocal
        = "Only files on this computer can be added. Save the images first, then drop the files.";

    using Classify = std::function<EListDroppedFile(const std::string&)>;

    // The meaning of the dragged addresses; classify tells what each local
    // path is (ClassifyListDroppedFile when empty).
    static SImageListDrop Decide(const QList<QUrl>& urls, const Classify& classify = {});
};
