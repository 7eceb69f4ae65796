#pragma once
// The commands of the presets frame as data, kept beside the command table
// that takes them in: the texts of its commands, its menu (151), the sort
// menu of its toolbar (166), the list's context menu (168), its view's keys
// (151) and its toolbar (167).

#include "editor/app/commands/CommandTable.h"

#include <cstdint>
#include <vector>

// Commands of the presets frame and its view.
constexpr int32_t ID_PRESET_SELECT = 33001;
constexpr int32_t ID_PRESET_THUMB_SLIDER = 33012;
constexpr int32_t ID_PRESET_REFRESH = 33013;
constexpr int32_t ID_PRESET_FIT_ONE = 33014;
constexpr int32_t ID_PRESET_FIT_TWO = 33015;
constexpr int32_t ID_PRESET_FIT_THREE = 33016;
constexpr int32_t ID_PRESET_SET_FIRST = 33017;
constexpr int32_t ID_PRESET_USER = 33020;
constexpr int32_t ID_PRESET_LUT_FIRST = 33021;
constexpr int32_t ID_PRESET_SET_LAST = 33025;
constexpr int32_t ID_PRESET_SORT_BUTTON = 166;
constexpr int32_t ID_PRESET_ASCENDING = 32772;
constexpr int32_t ID_PRESET_ASCENDING_MENU = 32786;
constexpr int32_t ID_PRESET_SORT_FIRST = 32777;
constexpr int32_t ID_PRESET_SORT_LAST = 32785;
constexpr int32_t ID_PRESET_DELETE = 32910;
constexpr int32_t ID_PRESET_RENAME = 32911;
constexpr int32_t ID_PRESET_PREVIEW = 1611;
// The presets frame: its menu, its view's keys and its registry numbers.
constexpr int32_t IDR_PRESETS_FRAME = 151;
// The frame's vertical toolbar and the menus of the sort button and the list.
constexpr int32_t IDR_PRESETS_TOOLBAR = 167;
constexpr int32_t IDR_PRESETS_SORT_MENU = 166;
constexpr int32_t IDR_PRESETS_CONTEXT_MENU = 168;

// The presets frame's commands, added to the command table.
void AppendPresetsFrameCommands(std::vector<SCommandInfo>& commands);
// The menus 151, 166 and 168 (mainMenu: the main window's menu, whose tools
// and help menus menu 151 repeats).
std::vector<SMenuEntry> MakePresetsFrameMenu(const std::vector<SMenuEntry>& mainMenu);
std::vector<SMenuEntry> MakePresetsSortMenu();
std::vector<SMenuEntry> MakePresetsContextMenu();
// The keys of the presets view (table 151).
std::vector<SAccelerator> MakePresetsViewKeys();
// The buttons of the presets toolbar (167), 0 for a separator; the size
// slider stands in for 33012.
std::vector<int32_t> MakePresetsToolbar();
