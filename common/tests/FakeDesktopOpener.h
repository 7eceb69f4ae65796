#pragma once
// A stand-in for the desktop's opener, used while it lives: a script that
// notes each argument it is given, one a line, and ends with the exit code
// it was made with (3 is the opener's "no program for it"). With a path
// that holds no program, the stand-in is an opener that cannot be started.
#include "common/DesktopOpen.h"

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

class CFakeDesktopOpener {
public:
    // A script "opener" in folder that ends with nExitCode.
    CFakeDesktopOpener(const std::filesystem::path& folder, int nExitCode)
        : m_program(folder / "opener")
    {
        std::ofstream(m_program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.opened\"\nexit " << nExitCode << "\n";
        std::filesystem::permissions(m_program, std::filesystem::perms::owner_all);
        m_previous = SetDesktopOpener(m_program);
    }
    // program as the opener, as it is.
    explicit CFakeDesktopOpener(const std::filesystem::path& program)
        : m_program(program)
        , m_previous(SetDesktopOpener(program))
    {
    }
    ~CFakeDesktopOpener() { SetDesktopOpener(m_previous); }
    CFakeDesktopOpener(const CFakeDesktopOpener&) = delete;
    CFakeDesktopOpener& operator=(const CFakeDesktopOpener&) = delete;

    // The arguments given so far, in order.
    std::vector<std::string> Opened() const
    {
        std::vector<std::string> opened;
        std::ifstream in(m_program.string() + ".opened");
        for (std::string strLine; std::getline(in, strLine);)
            opened.push_back(strLine);
        return opened;
    }
    // Runs the window thread until every open has been watched to its end.
    static bool WaitForOpens(int nLimitMs = 30000)
    {
        return QTest::qWaitFor([] { return CountDesktopOpensWatched() == 0; }, nLimitMs);
    }

private:
    std::filesystem::path m_program;
    std::filesystem::path m_previous;
};

// A command that hands a target to the desktop, and what the program says
// when nothing opened it.
struct SDesktopOpenItem {
    const char* pszItem;
    // Gives the command, as the user would.
    std::function<void()> use;
    // The opener's one argument.
    std::string strGiven;
    // The box when the opener finds no program for the target.
    std::string strNoAnswer;
    // The box when no opener can be started.
    std::string strNoOpener;
};

// Gives the item's command with an opener (in folder) that finds no program
// for the target, then with one that cannot be started, and checks what
// each was given and the boxes shown (boxTexts, cleared before each use).
inline void ExpectDesktopFailuresNamed(
    const std::filesystem::path& folder, const SDesktopOpenItem& item, std::vector<std::string>& boxTexts)
{
    SCOPED_TRACE(item.pszItem);
    {
        // The opener finds no program for it.
        CFakeDesktopOpener opener(folder, 3);
        boxTexts.clear();
        item.use();
        ASSERT_TRUE(CFakeDesktopOpener::WaitForOpens());
        EXPECT_EQ(opener.Opened(), std::vector<std::string> { item.strGiven });
        EXPECT_EQ(boxTexts, std::vector<std::string> { item.strNoAnswer });
        std::filesystem::remove(folder / "opener.opened");
    }
    {
        CFakeDesktopOpener opener(folder / "no-such-opener");
        boxTexts.clear();
        item.use();
        ASSERT_TRUE(CFakeDesktopOpener::WaitForOpens());
        EXPECT_EQ(boxTexts, std::vector<std::string> { item.strNoOpener });
    }
}
