// The command table, menus, keyboard tables and the toolbar as data, and the
// command route over the window targets.
#include "editor/app/commands/CommandTable.h"
#include "editor/app/commands/CommandRouter.h"
#include "editor/app/commands/PresetsFrameCommands.h"
#include "editor/app/commands/ToolbarIcons.h"
#include "editor/app/document/TaskPresetCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Walks each menu as a flat list where kPopup opens a level and kEnd closes one. nDepth must never
// drop below zero and must end at zero. Duplicates are checked per menu, so one command may appear
// in several menus.
TEST(CommandTable, EveryMenuItemToolbarButtonAndKeyRunsACommandThatHasAText)
{
    for (int32_t nMenu :
        { IDR_MAINFRAME, IDR_FILES_FRAME, IDR_PRESETS_FRAME, IDR_PRESETS_SORT_MENU, IDR_PRESETS_CONTEXT_MENU }) {
        ASSERT_FALSE(GetMenu(nMenu).empty()) << nMenu;
        int nDepth = 0;
        std::set<int32_t> seen;
        for (const SMenuEntry& entry : GetMenu(nMenu)) {
            if (entry.kind == SMenuEntry::kPopup) {
                EXPECT_FALSE(entry.strTitle.empty());
                ++nDepth;
            } else if (entry.kind == SMenuEntry::kEnd) {
                --nDepth;
                EXPECT_GE(nDepth, 0) << "menu " << nMenu << " closes a popup it never opened";
            } else if (entry.kind == SMenuEntry::kCommand) {
                const SCommandInfo* pInfo = FindCommand(entry.nId);
                ASSERT_NE(pInfo, nullptr) << "menu " << nMenu << " item " << entry.nId;
                EXPECT_FALSE(CommandMenuText(*pInfo).empty()) << entry.nId;
                EXPECT_TRUE(seen.insert(entry.nId).second) << "menu " << nMenu << " lists " << entry.nId << " twice";
            }
        }
        EXPECT_EQ(nDepth, 0) << "menu " << nMenu << " leaves a popup open";
    }
    // The standard toolbar has 14 entries, and every one must be a known command with a tooltip.
    ASSERT_EQ(GetToolbarButtons(IDR_TOOLBAR_STANDARD).size(), 14u);
    for (int32_t nId : GetToolbarButtons(IDR_TOOLBAR_STANDARD)) {
        const SCommandInfo* pInfo = FindCommand(nId);
        ASSERT_NE(pInfo, nullptr) << nId;
        EXPECT_FALSE(CommandTooltip(*pInfo).empty()) << "button " << nId << " would be blank";
    }
    // Only the main and files-frame tables are checked here; each entry must name a command in the
    // table.
    for (int32_t nTable : { IDR_MAINFRAME, IDR_FILES_FRAME })
        for (const SAccelerator& accel : GetAcceleratorTable(nTable))
            EXPECT_NE(FindCommand(accel.nId), nullptr) << accel.strKey << " in table " << nTable;
}

TEST(CommandTable, EveryGroupToolbarButtonHasATooltipAndEveryPresetAButton)
{
    // The expected button count per group toolbar, separators included.
    const std::vector<std::pair<int32_t, size_t>> bars = { { IDR_TOOLBAR_NAVIGATOR, 8 },
        { IDR_TOOLBAR_WHITE_BALANCE, 5 }, { IDR_TOOLBAR_HISTOGRAM, 4 }, { IDR_TOOLBAR_WATERMARK, 9 },
        { IDR_TOOLBAR_MICROCONTRAST, 6 }, { IDR_TOOLBAR_DETAILS, 10 }, { IDR_TOOLBAR_SMOOTHING, 5 },
        { IDR_TOOLBAR_SOFTNESS, 4 }, { IDR_TOOLBAR_VIGNETTE, 4 }, { IDR_TOOLBAR_LUMINANCE_MIXER, 5 },
        { IDR_TOOLBAR_RGB_CHANNELS, 4 }, { IDR_TOOLBAR_COLORS, 6 }, { IDR_TOOLBAR_SHARPNESS, 4 },
        { IDR_TOOLBAR_DYNAMIC_CONTRAST, 5 }, { IDR_TOOLBAR_3DLUT, 4 }, { IDR_TOOLBAR_COMPENSATION, 5 } };
    std::set<int32_t> onButtons;
    int nSplit = 0;
    for (const auto& [nBar, nButtons] : bars) {
        const std::vector<int32_t>& buttons = GetToolbarButtons(nBar);
        EXPECT_EQ(buttons.size(), nButtons) << "toolbar " << nBar;
        for (int32_t nId : buttons) {
            // Id 0 is a separator, and only the details toolbar may have one.
            if (nId == 0) {
                EXPECT_EQ(nBar, IDR_TOOLBAR_DETAILS) << "a separator";
                continue;
            }
            const SCommandInfo* pInfo = FindCommand(nId);
            ASSERT_NE(pInfo, nullptr) << "toolbar " << nBar << " button " << nId;
            EXPECT_FALSE(CommandTooltip(*pInfo).empty()) << "button " << nId << " would be blank";
            // onButtons spans all group toolbars, so a command on two different bars fails as well
            // as one listed twice on the same bar.
            EXPECT_TRUE(onButtons.insert(nId).second) << nId << " is on two buttons";
            nSplit += IsSplitButton(nId) ? 1 : 0;
        }
    }
    // Four split buttons in total across all group toolbars.
    EXPECT_EQ(nSplit, 4);
    // Every preset but the white-balance ones (a drop-down) has a button.
    for (const STaskPreset& preset : GetTaskPresets()) {
        // A preset's text must be its command's text.
        EXPECT_EQ(FindCommand(preset.nId)->strText, preset.pText);
        if (preset.family != EPresetFamily::WhiteBalance) {
            EXPECT_EQ(onButtons.count(preset.nId), 1u) << preset.nId;
        }
    }
    // The five ids after ID_LUT_ADD_FAVOURITE read "Folder 1" to "Folder 5"; ID_LUT_ADD_FAVOURITE
    // + 3 gives "Folder 3".
    for (int32_t nId = ID_LUT_ADD_FAVOURITE + 1; nId <= ID_LUT_ADD_FAVOURITE + 5; ++nId)
        EXPECT_EQ(CommandMenuText(*FindCommand(nId)), "Folder " + std::to_string(nId - ID_LUT_ADD_FAVOURITE));
}

TEST(CommandTable, NoKeyIsTakenTwiceInATableAndEveryKeyHasOneSpelling)
{
    // Keys are collected per table, so one key may run different commands in different tables. A
    // key written two ways would slip past the duplicate check, which is why each key must first
    // pass IsCanonicalKey.
    for (int32_t nTable : { IDR_MAINFRAME, IDR_FILES_FRAME, IDR_PROJECT_STRIP_KEYS, IDR_PRESETS_FRAME }) {
        std::set<std::string> keys;
        for (const SAccelerator& accel : GetAcceleratorTable(nTable)) {
            EXPECT_TRUE(IsCanonicalKey(accel.strKey)) << accel.strKey;
            EXPECT_TRUE(keys.insert(accel.strKey).second) << accel.strKey << " twice in table " << nTable;
        }
    }
    // The spelling check itself: modifiers in one order, known key names.
    for (const char* psz : { "Ctrl+Shift+S", "F12", "Shift+Ins", "Ctrl+Enter", "Space", "Ctrl+Equal" })
        EXPECT_TRUE(IsCanonicalKey(psz)) << psz;
    for (const char* psz : { "Shift+Ctrl+S", "ctrl+s", "Delete", "F13", "Ctrl+", "" })
        EXPECT_FALSE(IsCanonicalKey(psz)) << psz;
}

TEST(CommandTable, AKeyNamedInAMenuTextRunsThatCommandInTheMenusTable)
{
    // For each command whose menu text shows a key, such as "Ctrl+Z" for Undo, that key must be
    // among the keys the same menu's table binds to the command. Commands without a key in their
    // text are skipped.
    for (int32_t nMenu : { IDR_MAINFRAME, IDR_FILES_FRAME })
        for (const SMenuEntry& entry : GetMenu(nMenu)) {
            if (entry.kind != SMenuEntry::kCommand)
                continue;
            const std::string strKey = CommandTextKey(*FindCommand(entry.nId));
            if (strKey.empty())
                continue;
            const std::vector<std::string> keys = GetCommandKeys(nMenu, entry.nId);
            EXPECT_NE(std::find(keys.begin(), keys.end(), strKey), keys.end())
                << "menu " << nMenu << " shows " << strKey << " for " << entry.nId;
        }
}

TEST(CommandTable, TheEditingFramesKeysRunTheirCommands)
{
    const std::vector<std::pair<const char*, int32_t>> expected = { { "Space", 32846 }, { "Ctrl+C", 57634 },
        { "Ctrl+Ins", 57634 }, { "Shift+Del", 57635 }, { "Ctrl+X", 57635 }, { "Ctrl+V", 57637 }, { "Shift+Ins", 57637 },
        { "Ctrl+I", 32844 }, { "Ctrl+Z", 57643 }, { "Ctrl+Y", 57644 }, { "Ctrl+N", 57600 }, { "Ctrl+O", 57601 },
        { "Ctrl+S", 57603 }, { "Ctrl+Shift+S", 32840 }, { "F1", 57667 }, { "F5", 32843 }, { "F6", 57680 },
        { "Shift+F6", 57681 }, { "F8", 32970 }, { "F11", 32820 }, { "F12", 32905 },
        // The image view's keys.
        { "Ctrl+0", 32846 }, { "Ctrl+1", 32847 }, { "Ctrl+Plus", 32849 }, { "Ctrl+Equal", 32849 },
        { "Ctrl+Minus", 32850 }, { "F9", 32953 } };
    const auto& table = GetAcceleratorTable(IDR_FILES_FRAME);
    // An equal size, every listed key found and keys unique per table together mean the table
    // holds exactly these pairs. Several keys may run one command, as Ctrl+C and Ctrl+Ins do.
    ASSERT_EQ(table.size(), expected.size());
    for (const auto& [pszKey, nId] : expected) {
        auto it = std::find_if(table.begin(), table.end(), [&](const SAccelerator& a) { return a.strKey == pszKey; });
        ASSERT_NE(it, table.end()) << pszKey;
        EXPECT_EQ(it->nId, nId) << pszKey;
    }
    // The main window without a project keeps full screen and the browser.
    EXPECT_EQ(GetCommandKeys(IDR_MAINFRAME, ID_FULL_SCREEN), std::vector<std::string> { "F11" });
}

TEST(CommandTable, EveryCommandIsReachableFromAMenuAButtonOrAKey)
{
    std::string strUnreachable;
    // All unreachable ids go into one string, so a single failure lists every one with its
    // tooltip.
    for (int32_t nId : FindUnreachableCommands()) {
        const SCommandInfo* pInfo = FindCommand(nId);
        strUnreachable += " " + std::to_string(nId) + " \"" + CommandTooltip(*pInfo) + "\"";
    }
    EXPECT_EQ(strUnreachable, "") << "no menu, shown button, drop-down or key runs these";

    // The navigator's "Show processed Image" leaves its toolbar; F9 runs it.
    const std::vector<int32_t> navigator = GetShownToolbarButtons(IDR_TOOLBAR_NAVIGATOR);
    EXPECT_EQ(navigator, (std::vector<int32_t> { 32846, 32847, 32848, 32970, 32820, 32971, 32972 }));
    EXPECT_EQ(GetCommandKeys(IDR_FILES_FRAME, ID_SHOW_PROCESSED), std::vector<std::string> { "F9" });
    // Every split button has its drop-down: white balance, rotation, crop,
    // favourites.
    const std::vector<std::pair<int32_t, std::vector<int32_t>>> splits = {
        { 32874, { 32875, 32876, 32877, 32878, 32879, 32880, 32881 } },
        { 32971, { 32866, 32869, 32867, 32868 } },
        { 32972, { 32980, 32973 } },
        { 33173, { 33174, 33175, 33176, 33177, 33178 } },
    };
    // Each split button's drop-down must be exactly these commands in this order, and every item
    // must be a known command.
    for (const auto& [nId, items] : splits) {
        EXPECT_TRUE(IsSplitButton(nId));
        EXPECT_EQ(GetSplitMenu(nId), items) << nId;
        for (int32_t nItem : items)
            EXPECT_NE(FindCommand(nItem), nullptr) << nItem;
    }
    // A button that is not a split button has no drop-down.
    EXPECT_TRUE(GetSplitMenu(32846).empty());
}

TEST(CommandTable, EveryToolbarButtonHasAPictureOfItsOwnPlace)
{
    // A repeated id in kToolbarIconIds would give one command two ordinary pictures.
    std::set<int32_t> pictured(kToolbarIconIds.begin(), kToolbarIconIds.end());
    EXPECT_EQ(pictured.size(), kToolbarIconIds.size()) << "a command drawn twice";
    // The processing panel's group toolbars are dark; "Standard" and
    // "Presets" are light. The size slider of "Presets" is no button.
    std::vector<std::pair<int32_t, bool>> bars;
    for (int32_t nBar : GetGroupToolbarIds())
        bars.push_back({ nBar, false });
    bars.push_back({ IDR_TOOLBAR_STANDARD, true });
    bars.push_back({ IDR_PRESETS_TOOLBAR, true });
    // Records for each shown command whether it sits on dark bars, light bars or both. Separators
    // and the presets slider are skipped.
    std::map<int32_t, std::set<bool>> shades;
    for (const auto& [nBar, bLight] : bars)
        for (int32_t nId : GetShownToolbarButtons(nBar))
            if (nId != 0 && nId != ID_PRESET_THUMB_SLIDER) {
                EXPECT_GE(ToolbarIconIndex(nId, bLight), 0) << "button " << nId << " of toolbar " << nBar;
                EXPECT_NE(FindCommand(nId), nullptr) << nId;
                shades[nId].insert(bLight);
            }
    // A command on a dark and on a light bar has a second picture, and only
    // such a command.
    for (const auto& [nId, shadesOf] : shades) {
        // A command is a twin exactly when it appears in both shades, and its light picture must
        // then differ from its dark one.
        const bool bTwin = std::count(kLightBarTwinIds.begin(), kLightBarTwinIds.end(), nId) == 1;
        EXPECT_EQ(bTwin, shadesOf.size() == 2) << nId;
        if (bTwin) {
            EXPECT_NE(ToolbarIconIndex(nId, true), ToolbarIconIndex(nId, false)) << nId;
        }
    }
    EXPECT_EQ(shades.count(ID_FULL_SCREEN), 1u);
    // An id's index is its position in kToolbarIconIds. A twin's light picture is numbered after
    // all of those, and an unknown id gives -1 in either shade.
    EXPECT_EQ(ToolbarIconIndex(kToolbarIconIds[5]), 5);
    EXPECT_EQ(ToolbarIconIndex(kToolbarIconIds[0], true), 0);
    EXPECT_EQ(ToolbarIconIndex(kLightBarTwinIds[0], true), static_cast<int32_t>(kToolbarIconIds.size()));
    EXPECT_EQ(ToolbarIconIndex(1), -1);
    EXPECT_EQ(ToolbarIconIndex(1, true), -1);
}

// One command text splits into menu text with its & mnemonic, the key shown beside it and the
// tooltip. An unknown command id gives null, and an unknown menu id gives an empty menu.
TEST(CommandTable, TextsSplitIntoMenuTextKeyAndTooltip)
{
    const SCommandInfo* pUndo = FindCommand(ID_EDIT_UNDO);
    ASSERT_NE(pUndo, nullptr);
    EXPECT_EQ(CommandMenuText(*pUndo), "&Undo");
    EXPECT_EQ(CommandTextKey(*pUndo), "Ctrl+Z");
    EXPECT_EQ(CommandTooltip(*FindCommand(ID_ADD_IMAGES)), "Add Images");
    EXPECT_EQ(CommandTooltip(*FindCommand(ID_VIEW_ACTUAL_PIXELS)), "Size 100%");
    EXPECT_EQ(FindCommand(1), nullptr);
    EXPECT_TRUE(GetMenu(152).empty());
}

// A target that handles a set of ids and records what it ran.
class CTarget : public ICommandTarget {
public:
    // log is held by reference, so it must outlive the target. bEnabled is what OnUpdateCommand
    // reports.
    CTarget(std::string strName, std::set<int32_t> ids, std::vector<std::string>& log, bool bEnabled = true)
        : m_strName(std::move(strName))
        , m_ids(std::move(ids))
        , m_log(log)
        , m_bEnabled(bEnabled)
    {
    }
    // Returns false for ids outside m_ids so the router moves on to the next target. A handled id
    // is logged as the name followed by the id.
    bool OnCommand(int32_t nId) override
    {
        if (m_ids.count(nId) == 0)
            return false;
        m_log.push_back(m_strName + " " + std::to_string(nId));
        return true;
    }
    // Setting the text to the target's name lets a test see which target answered an update.
    bool OnUpdateCommand(CCmdUI& ui) override
    {
        if (m_ids.count(ui.GetId()) == 0)
            return false;
        ui.Enable(m_bEnabled);
        ui.SetText(m_strName);
        return true;
    }

private:
    std::string m_strName;
    std::set<int32_t> m_ids;
    std::vector<std::string>& m_log;
    bool m_bEnabled;
};

TEST(CommandRouter, TheFirstTargetThatHandlesACommandRunsItAndReportsItsState)
{
    std::vector<std::string> log;
    CTarget view("view", { 1, 2 }, log);
    CTarget frame("frame", { 2, 3 }, log, false);
    CTarget main("main", { 3, 4 }, log);
    bool bWithView = true;
    // The callback runs on each Execute or Update, so changing bWithView later changes the route.
    // A null entry is passed over.
    CCommandRouter router([&] {
        std::vector<ICommandTarget*> targets;
        targets.push_back(bWithView ? &view : nullptr);
        targets.push_back(&frame);
        targets.push_back(&main);
        return targets;
    });

    // The view and the frame both handle 2, but the view comes first and runs it. Id 4 passes the
    // view and the frame and reaches main. Id 5 reaches nobody and logs nothing.
    EXPECT_TRUE(router.Execute(2));
    EXPECT_TRUE(router.Execute(4));
    EXPECT_FALSE(router.Execute(5));
    EXPECT_EQ(log, (std::vector<std::string> { "view 2", "main 4" }));

    // The view answers the update for 2, so its name is the text.
    EXPECT_EQ(router.Update(2).GetText(), std::optional<std::string>("view"));
    // The frame handles 3 and disables it: the main window is not asked.
    EXPECT_FALSE(router.Update(3).IsEnabled());
    EXPECT_EQ(router.Update(3).GetText(), std::optional<std::string>("frame"));
    // Nobody handles 5: it is disabled.
    EXPECT_FALSE(router.Update(5).IsEnabled());
    // Without a view the route goes on at the frame.
    bWithView = false;
    // Only the view handled 1, so with the view gone nobody runs it or enables it.
    EXPECT_FALSE(router.Execute(1));
    EXPECT_FALSE(router.Update(1).IsEnabled());
}

} // namespace
