// File prompts: a handler answers them; without one nothing blocks a run
// that has no one to answer.
#include "editor/app/dialogs/FilePrompts.h"
#include "editor/app/tests/TestQtApp.h"

#include <gtest/gtest.h>

TEST(FilePrompts, HandlerAnswersAndDialogIsNeverShownOffscreen)
{
    CTestQtApp app;
    SFilePrompt seen;
    // The handler records the prompt it is given and appends one path; its true result is what
    // PromptForFiles returns.
    SetFilePromptHandler([&seen](const SFilePrompt& prompt, std::vector<std::filesystem::path>& paths) {
        seen = prompt;
        paths.emplace_back("/tmp/a.vxh");
        return true;
    });
    SFilePrompt prompt;
    prompt.bSave = true;
    prompt.strTitle = "Save Preset";
    prompt.filters = { { "Projects", { "*.vxh" } }, { "All Files", { "*.*" } } };
    // The list starts non-empty so the test shows the handler's path is appended after "/kept"
    // rather than replacing it.
    std::vector<std::filesystem::path> paths { "/kept" };
    EXPECT_TRUE(PromptForFiles(prompt, paths));
    EXPECT_EQ(paths, (std::vector<std::filesystem::path> { "/kept", "/tmp/a.vxh" }));
    EXPECT_TRUE(seen.bSave);
    EXPECT_EQ(seen.strTitle, "Save Preset");
    // The filter text is the name followed by its patterns in brackets.
    EXPECT_EQ(FormatFileFilter(seen.filters[0]), "Projects (*.vxh)");

    // An empty handler removes the one set above, so PromptForFiles answers false and leaves paths
    // empty instead of waiting on a dialog.
    SetFilePromptHandler({});
    paths.clear();
    EXPECT_FALSE(PromptForFiles(prompt, paths));
    EXPECT_TRUE(paths.empty());
    {
        CWaitCursor wait;
    }
}

TEST(FilePrompts, FilterTextListsEveryPattern)
{
    EXPECT_EQ(FormatFileFilter({ "3D LUT Files", { "*.cube", "*.v3dl" } }), "3D LUT Files (*.cube *.v3dl)");
    // With no patterns the brackets remain, empty.
    EXPECT_EQ(FormatFileFilter({ "None", {} }), "None ()");
}
