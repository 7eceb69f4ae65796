// How the real programs end when the world around them goes: their X server
// dies under them (Xlib then calls exit() from inside the event loop), or a
// termination signal arrives while a modal box of their start-up waits for
// a user. Each test runs its own X server, so that killing it touches no
// other test.
#include "browser/app/tests/ChildProgram.h"
#include "browser/app/tests/TestXServer.h"
#include "common/ProgramLink.h"
#include "platform/LinkSocket.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#if defined(VX_BROWSER_PATH) && defined(VX_VELANTRIX_PATH)

namespace {

namespace fs = std::filesystem;

enum class EProgram { Editor, Browser };

struct SProgramRow {
    const char* pszName;
    EProgram program;
};

class ProgramEnd : public ::testing::TestWithParam<SProgramRow> {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxendXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        for (const char* psz : { "run", "cfg", "tmp", "out", "home" })
            fs::create_directory(m_root / psz);
        fs::permissions(m_root / "run", fs::perms::owner_all, fs::perm_options::replace);
        for (const char* psz :
            { "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "TMPDIR", "QT_QPA_PLATFORM", "DISPLAY", "ASAN_OPTIONS" }) {
            const char* pszValue = std::getenv(psz);
            m_saved.emplace_back(psz, pszValue != nullptr ? std::optional<std::string>(pszValue) : std::nullopt);
        }
        ::setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "cfg").c_str(), 1);
        ::setenv("TMPDIR", (m_root / "tmp").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // The programs are judged on how they end, not on what a loop cut
        // short by exit() leaves unfreed.
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        m_strDisplay = m_xserver.Start(m_root / "out" / "xvfb.txt");
        ASSERT_FALSE(m_strDisplay.empty()) << "Xvfb did not start";
        ::setenv("DISPLAY", m_strDisplay.c_str(), 1);
    }
    void TearDown() override
    {
        m_program.Kill();
        m_xserver.Kill();
        for (const auto& [strName, value] : m_saved) {
            if (value)
                ::setenv(strName.c_str(), value->c_str(), 1);
            else
                ::unsetenv(strName.c_str());
        }
        std::error_code error;
        fs::remove_all(m_root, error);
    }

    // Starts the row's program with args and waits until its link answers
    // (its main window exists by then).
    void StartProgram(const std::vector<std::string>& args)
    {
        const bool bEditor = GetParam().program == EProgram::Editor;
        ASSERT_TRUE(
            m_program.Start(bEditor ? VX_VELANTRIX_PATH : VX_BROWSER_PATH, args, m_root / "out" / "program.txt"));
        const char* pszLink = bEditor ? kEditorLinkName : kExplorerLinkName;
        const uint32_t nProbe = bEditor ? LINK_MSG_EDITOR : LINK_MSG_EXPLORER;
        ASSERT_TRUE(
            CChildProgram::WaitUntil([&] { return LinkProbe(pszLink, nProbe, 200) || !m_program.IsRunning(); }, 60000))
            << m_program.Output();
        ASSERT_TRUE(m_program.IsRunning()) << m_program.Output();
    }
    // The program ended by itself, without a crash or a sanitizer's report.
    void ExpectCleanEnd(int nStatus)
    {
        const std::string strOutput = m_program.Output();
        EXPECT_TRUE(WIFEXITED(nStatus)) << "ended by signal " << (WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : 0) << "\n"
                                        << strOutput;
        EXPECT_EQ(strOutput.find("AddressSanitizer"), std::string::npos) << strOutput;
        EXPECT_EQ(strOutput.find("SEGV"), std::string::npos) << strOutput;
        EXPECT_EQ(strOutput.find("runtime error"), std::string::npos) << strOutput;
    }

    fs::path m_root;
    std::string m_strDisplay;
    CTestXServer m_xserver;
    CChildProgram m_program;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_P(ProgramEnd, TheXServerGoingAwayEndsTheProgramWithoutACrash)
{
    StartProgram({ m_root.string() });
    ASSERT_FALSE(HasFatalFailure());
    m_xserver.Kill();
    int nStatus = 0;
    ASSERT_TRUE(m_program.WaitForEnd(60000, &nStatus)) << "still running without its X server\n" << m_program.Output();
    ExpectCleanEnd(nStatus);
}

TEST_P(ProgramEnd, SigtermClosesTheStartUpErrorBoxAndEndsTheProgram)
{
    // A damaged project on the command line: the start-up shows a modal box
    // that nobody will answer.
    const bool bEditor = GetParam().program == EProgram::Editor;
    const fs::path damaged = m_root / (bEditor ? "damaged.vxh" : "damaged.vxp");
    std::ofstream(damaged, std::ios::binary) << (bEditor ? "VXEE\x3b" : "VX") << std::string(5, '\x7f');
    StartProgram({ damaged.string() });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(::kill(m_program.GetPid(), SIGTERM), 0);
    int nStatus = 0;
    ASSERT_TRUE(m_program.WaitForEnd(60000, &nStatus)) << "still running after SIGTERM\n" << m_program.Output();
    ExpectCleanEnd(nStatus);
}

const SProgramRow kPrograms[] = {
    { "Editor", EProgram::Editor },
    { "Browser", EProgram::Browser },
};

INSTANTIATE_TEST_SUITE_P(BothPrograms, ProgramEnd, ::testing::ValuesIn(kPrograms),
    [](const ::testing::TestParamInfo<SProgramRow>& info) { return std::string(info.param.pszName); });

} // namespace

#endif
