#pragma once
// The colour profile the desktop publishes for the screen: on X11 the bytes
// of the root window's "_ICC_PROFILE" property (set by colour managers for
// the first screen). Empty on other platforms (offscreen, Wayland) and when
// the property is missing.

#include <cstdint>
#include <vector>

std::vector<uint8_t> ReadScreenIccProfile();
