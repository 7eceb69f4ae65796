#pragma once
// The picture of a command's toolbar button, cut from the sheets the build
// draws (editor/app/commands/ToolbarIcons.h): 24 x 24, with the picture of
// twice the size for screens with more pixels.
#include <QIcon>

#include <cstdint>

// Empty when the command has no picture. bLightBar: the button stands on a
// light toolbar (none of the programs' toolbars is).
QIcon ToolbarIcon(int32_t nId, bool bLightBar = false);
