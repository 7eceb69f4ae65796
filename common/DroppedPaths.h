#pragma once
// What the programs' drop targets share in judging dropped files.
#include <QList>
#include <QUrl>

#include <string>
#include <vector>

// Whether the regular file open on fd is a picture the programs read: one
// with an image extension, or one whose header the camera-raw reader
// recognises (judged through fd, never the name again). Takes fd and closes it.
bool IsImageFileOn(int fd, const std::string& strPath);

// The paths of the local files among dropped addresses, in their order
// (empty ones left out); bRemote tells whether any valid address named
// something that is not a local file.
std::vector<std::string> LocalDroppedPaths(const QList<QUrl>& urls, bool& bRemote);
