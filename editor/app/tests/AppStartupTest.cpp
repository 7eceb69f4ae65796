/*
 * Runs CVelantrixApp's real InitInstance and ExitInstance under a test Qt application, with the
 * run-time and configuration folders redirected into a fresh temporary folder. It checks the
 * traced order of start and exit steps, the instance mutex and program link, the settings file
 * before and after, and what the user is told. Message boxes go to RecordingBoxes through g_app,
 * so each text is recorded and answered without a window. Injected functions replace the AVX
 * probe, the processor count and the screen profile read.
 */
#include "common/ProgramLink.h"
#include "common/tests/ReadOnlyForThread.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/tests/TestQtApp.h"
#include "image/core/AppServices.h"
#include "platform/NamedMutex.h"
#include "platform/tests/SaveWatch.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Steps = std::vector<std::string>;

class RecordingBoxes : public IMessageBoxes {
public:
    // Records the text and type and answers IDOK, so any path that asks a question goes on as if
    // confirmed.
    int32_t MessageBox(const std::string& strText, uint32_t nType) override
    {
        texts.push_back(strText);
        types.push_back(nType);
        return IDOK;
    }
    std::vector<std::string> texts;
    std::vector<uint32_t> types;
};

class AppStartup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place and creates the folder, so each test gets its own
        // root.
        char tmpl[] = "/tmp/vxappXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        fs::create_directory(m_root / "run");
        // The run folder is limited to its owner, as a folder named by XDG_RUNTIME_DIR is expected
        // to be.
        fs::permissions(m_root / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "cfg").c_str(), 1);
        m_pQt = std::make_unique<CTestQtApp>();
        g_app.pMessageBoxes = &m_boxes;
    }
    void TearDown() override
    {
        // g_app is global, so its box pointer is cleared before the recorder it points to is
        // destroyed.
        g_app.pMessageBoxes = nullptr;
        m_pQt.reset();
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(m_root);
    }

    std::unique_ptr<CTestQtApp> m_pQt;
    RecordingBoxes m_boxes;
    fs::path m_root;
};

TEST_F(AppStartup, StartsAndShutsDownInOrder)
{
    CVelantrixApp app;
    Steps steps;
    app.pfnTrace = [&](const std::string& s) { steps.push_back(s); };
    app.pProfile = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
    // -al is passed so the test can check that the parsed command line reaches cmdInfo.
    ASSERT_TRUE(app.InitInstance({ "-al" }));
    EXPECT_EQ(steps,
        (Steps { "single-instance", "avx", "settings-root", "version", "settings", "display-profile", "thread-count",
            "gradients-and-tables", "gpu-check", "recent-files", "screen-dpi", "main-frame", "command-line",
            "last-update", "first-document", "update-check", "splash", "show" }));
    ASSERT_NE(app.GetMainWindow(), nullptr);
    EXPECT_TRUE(app.GetMainWindow()->isVisible());
    EXPECT_EQ(app.GetMainWindow()->windowTitle().toStdString(), "Velantrix");
    EXPECT_TRUE(app.cmdInfo.bAlign);
    EXPECT_EQ(app.gradientPresets.size(), kBuiltInGradients);
    EXPECT_GE(app.nThreadCount, 1);
    EXPECT_LE(app.nThreadCount, 32);
    EXPECT_EQ(g_app.nWorkerThreads, app.nThreadCount);
    EXPECT_GT(app.nScreenDpi, 0);
    EXPECT_TRUE(LinkProbe(kEditorLinkName, LINK_MSG_EDITOR, 1000))
        << "the link answers on its own thread, even while the window thread does not run";
    // A second lock on the instance mutex name must report Busy while the app holds it.
    CNamedMutex instance(kEditorMutexName);
    EXPECT_EQ(instance.TryLock(), CNamedMutex::EResult::Busy);

    steps.clear();
    // Exit saves the settings first and releases the restart mutex and then the instance mutex
    // last.
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(steps,
        (Steps { "save-settings", "free-gradients", "stop-work", "stop-update-check", "store-last-update",
            "close-main-frame", "release-restart-mutex", "release-instance-mutex" }));
    EXPECT_EQ(app.GetMainWindow(), nullptr);
    EXPECT_TRUE(app.gradientPresets.empty());
    EXPECT_EQ(instance.TryLock(), CNamedMutex::EResult::Acquired);
    EXPECT_TRUE(m_boxes.texts.empty());
    auto pStored = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
    EXPECT_EQ(pStored->GetProfileInt("Settings", "Version", 0), 3190);
    // ThumbSort holds its default 1, showing that the exit wrote the whole record.
    EXPECT_EQ(pStored->GetProfileInt("Settings", "ThumbSort", 0), 1);

    // A restart asked for: the starting editor waits first.
    instance.Unlock();
    CVelantrixApp restarted;
    restarted.pProfile = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
    steps.clear();
    restarted.pfnTrace = [&](const std::string& s) { steps.push_back(s); };
    ASSERT_TRUE(restarted.InitInstance({ "--Restart" }));
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[0], "restart-wait");
    EXPECT_EQ(steps[1], "single-instance");
    restarted.ExitInstance();
}

TEST_F(AppStartup, WithoutAvxTheUserIsToldAndNoWindowOpens)
{
    const std::string strStored = "[Settings]\nThumbSort=3\nVersion=3190\n";
    {
        std::ofstream(m_root / "settings.ini") << strStored;
    }
    CVelantrixApp app;
    app.pProfile = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
    Steps steps;
    app.pfnTrace = [&](const std::string& s) { steps.push_back(s); };
    app.pfnIsAvxSupported = [] { return false; };
    EXPECT_FALSE(app.InitInstance({}));
    // The exit code is set without any window opening. ExitInstance returns the same code and
    // still releases the mutex.
    EXPECT_EQ(app.nExitCode, 1);
    EXPECT_EQ(steps, (Steps { "single-instance", "avx" }));
    EXPECT_EQ(app.GetMainWindow(), nullptr);
    ASSERT_EQ(m_boxes.texts.size(), 1u);
    EXPECT_EQ(m_boxes.texts[0], "Required processor with AVX instruction set.");
    EXPECT_EQ(app.ExitInstance(), 1);
    CNamedMutex instance(kEditorMutexName);
    EXPECT_EQ(instance.TryLock(), CNamedMutex::EResult::Acquired) << "the mutex is given back";
    app.pProfile.reset();
    std::ifstream in(m_root / "settings.ini");
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), strStored) << "settings that were never read are not written back";
}

// Builds a string from a char array literal, keeping every byte but the final terminator, so an
// embedded NUL stays in.
template <size_t N> std::string Bytes(const char (&sz)[N])
{
    return std::string(sz, N - 1);
}

// The user's settings file through the editor's real start and exit: what
// each value reads back, what the file holds after exit and what the user
// is told.
TEST_F(AppStartup, ADamagedOrReadOnlySettingsFileCostsOnlyWhatIsDamaged)
{
    enum class EReadOnly { No, File, Folder };
    struct SCase {
        const char* pszWhat;
        std::string strBytes;
        int32_t nDpi; // read at start
        std::string strEditor; // ExternalEditorPath read at start
        EReadOnly readOnly;
        bool bToldUnreadable;
    };
    const std::string strSound = "[Settings]\nVersion=3190\nDefaultDPI=300\nExternalEditorPath=/opt/gimp\n";
    std::string strRandom(3000, '\0');
    // Fills 3000 bytes from a fixed multiplicative formula, so the content is arbitrary yet the
    // same on each run.
    for (size_t i = 0; i < strRandom.size(); ++i)
        strRandom[i] = static_cast<char>((i * 2654435761u) >> 13);
    // A cut key costs only that key. An unclosed quote keeps the partial value "/opt/gi", and a
    // NUL empties that one value. Only the random bytes make the file unreadable: the user is
    // told, and DPI falls back to 72.
    const SCase cases[] = {
        { "cut mid-key", strSound + "Sor", 300, "/opt/gimp", EReadOnly::No, false },
        { "cut mid-value", "[Settings]\nVersion=3190\nDefaultDPI=300\nExternalEditorPath=\"/opt/gi", 300, "/opt/gi",
            EReadOnly::No, false },
        { "a NUL byte", Bytes("[Settings]\nVersion=3190\nDefaultDPI=300\nExternalEditorPath=/opt/\0gimp\n"), 300, "",
            EReadOnly::No, false },
        { "a byte order mark", "\xEF\xBB\xBF" + strSound, 300, "/opt/gimp", EReadOnly::No, false },
        { "random bytes", strRandom, 72, "", EReadOnly::No, true },
        { "read-only file", strSound, 300, "/opt/gimp", EReadOnly::File, false },
        { "read-only folder", strSound, 300, "/opt/gimp", EReadOnly::Folder, false },
    };
    const fs::path folder = m_root / "cfg" / "Quorvalund";
    const fs::path file = folder / "Velantrix ROZ Ovorade.ini";
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // Each case starts from a fresh configuration folder that holds only its own file.
        fs::remove_all(m_root / "cfg");
        fs::create_directories(folder);
        std::ofstream(file, std::ios::binary) << c.strBytes;
        m_boxes.texts.clear();

        CVelantrixApp app; // the user's own settings file, as a real start opens it
        ASSERT_TRUE(app.InitInstance({}));
        EXPECT_EQ(app.settings.nDefaultDPI, c.nDpi);
        EXPECT_EQ(app.settings.strExternalEditorPath, c.strEditor);
        const fs::path kept = folder / "Velantrix ROZ Ovorade.ini.unreadable";
        if (c.bToldUnreadable) {
            ASSERT_EQ(m_boxes.texts.size(), 1u);
            EXPECT_EQ(m_boxes.texts[0],
                "The settings file \"" + file.string() + "\" could not be read. It was kept as \"" + kept.string()
                    + "\", and the settings start from their defaults.");
            // The kept copy holds the original bytes unchanged.
            EXPECT_EQ(save_test::ReadText(kept), c.strBytes);
        } else {
            EXPECT_TRUE(m_boxes.texts.empty());
            EXPECT_FALSE(fs::exists(kept));
        }
        m_boxes.texts.clear();

        // A change of the session, then the exit.
        app.settings.nDefaultHDRMode = 1;
        if (c.readOnly != EReadOnly::No) {
            // The file or the folder is read-only for the scope of readOnly. ExitInstance still
            // returns 0, reports the permission failure once and leaves the file's bytes as they
            // were.
            CReadOnlyForThread readOnly(m_root / "cfg", { c.readOnly == EReadOnly::File ? file : folder });
            EXPECT_EQ(app.ExitInstance(), 0);
            app.pProfile.reset();
            ASSERT_EQ(m_boxes.texts.size(), 1u);
            EXPECT_EQ(
                m_boxes.texts[0], "The settings could not be saved in \"" + file.string() + "\": Permission denied.");
            EXPECT_EQ(save_test::ReadText(file), c.strBytes) << "the file is left as it was";
            continue;
        }
        EXPECT_EQ(app.ExitInstance(), 0);
        EXPECT_TRUE(m_boxes.texts.empty());
        const std::string strAfter = save_test::ReadText(file);
        // After a sound exit the rewritten file holds no cut key, no NUL and no byte order mark.
        EXPECT_EQ(strAfter.find("Sor\n"), std::string::npos);
        EXPECT_EQ(strAfter.find('\0'), std::string::npos);
        EXPECT_EQ(strAfter.find("\xEF\xBB\xBF"), std::string::npos);
        auto pStored = CSettingsProfileStore::OpenFile(file);
        EXPECT_TRUE(pStored->IsReadable());
        EXPECT_EQ(pStored->GetProfileInt("Settings", "DefaultDPI", -1), c.nDpi);
        EXPECT_EQ(pStored->GetProfileString("Settings", "ExternalEditorPath", "?"), c.strEditor);
        EXPECT_EQ(pStored->GetProfileInt("Settings", "DefaultHDRMode", -1), 1);

        // The next start reads it all and tells nothing.
        CVelantrixApp again;
        ASSERT_TRUE(again.InitInstance({}));
        EXPECT_EQ(again.settings.nDefaultDPI, c.nDpi);
        EXPECT_EQ(again.settings.nDefaultHDRMode, 1);
        again.ExitInstance();
        EXPECT_TRUE(m_boxes.texts.empty());
    }
}

TEST_F(AppStartup, TheGpuChecksVerdictIsKeptInTheSettings)
{
    // Asked to detect a device on a machine without one: the user is told,
    // the accelerator stays off and the detection is not asked again.
    ::unsetenv("VX_EMULATED_GPU_DEVICES");
    {
        std::ofstream(m_root / "settings.ini") << "[Settings]\nUseGPU=1\nDetectGPU=2\nVersion=3190\n";
    }
    CVelantrixApp app;
    app.pProfile = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
    ASSERT_TRUE(app.InitInstance({}));
    EXPECT_EQ(app.gpuSwitch, 0);
    EXPECT_EQ(app.nGpuDeviceCount, 0);
    EXPECT_EQ(m_boxes.texts.size(), 1u);
    app.ExitInstance();
    auto pStored = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
    EXPECT_EQ(pStored->GetProfileInt("Settings", "UseGPU", -1), 0);
    EXPECT_EQ(pStored->GetProfileInt("Settings", "DetectGPU", -1), 0);
}

TEST_F(AppStartup, ThreadCountAndScreenDpiStayInRange)
{
    const struct {
        long nProcessors;
        int32_t nThreads;
    } cases[] = { { -1, 1 }, { 0, 1 }, { 1, 1 }, { 2, 2 }, { 31, 31 }, { 32, 32 }, { 33, 32 }, { 64, 32 } };
    for (const auto& c : cases)
        EXPECT_EQ(CVelantrixApp::ThreadCountFor(c.nProcessors), c.nThreads) << c.nProcessors;

    CVelantrixApp app;
    app.pProfile = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
    // The injected count of 64 reaches both the app and the global worker count as the clamped 32.
    app.pfnProcessorCount = [] { return 64L; };
    ASSERT_TRUE(app.InitInstance({}));
    EXPECT_EQ(app.nThreadCount, 32);
    EXPECT_EQ(g_app.nWorkerThreads, 32);
    app.ExitInstance();

    // Without a screen 96 is used. With one, the result is the logical horizontal DPI rounded to
    // the nearest integer.
    EXPECT_EQ(CVelantrixApp::ScreenDpiOf(nullptr), 96);
    EXPECT_EQ(CVelantrixApp::ScreenDpiOf(QGuiApplication::primaryScreen()),
        static_cast<int32_t>(std::lround(QGuiApplication::primaryScreen()->logicalDotsPerInchX())));
}

} // namespace

TEST_F(AppStartup, TheScreenProfileBecomesTheDisplayProfile)
{
    CColorProfile wide;
    // The bytes the injected screen reader returns come from this profile.
    ASSERT_TRUE(wide.LoadFromResource(353));
    {
        // The stored DisplayProfile names a file that is never created, and the screen's profile
        // is expected to be used.
        std::ofstream(m_root / "settings.ini")
            << "[Settings]\nVersion=3190\nDisplayProfile=" << (m_root / "none.icc").string() << "\n";
    }
    CVelantrixApp app;
    app.pProfile = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
    app.pfnReadScreenProfile = [&] { return std::vector<uint8_t>(wide.GetData(), wide.GetData() + wide.GetSize()); };
    ASSERT_TRUE(app.InitInstance({}));
    // The app's display profile points at the global one, whose bytes must equal those the reader
    // returned.
    ASSERT_EQ(app.pDisplayProfile, &g_app.displayProfile);
    EXPECT_EQ(std::vector<uint8_t>(
                  g_app.displayProfile.GetData(), g_app.displayProfile.GetData() + g_app.displayProfile.GetSize()),
        std::vector<uint8_t>(wide.GetData(), wide.GetData() + wide.GetSize()));
    app.ExitInstance();
    // The global profile is cleared so later tests start without it.
    g_app.displayProfile.Clear();
}
