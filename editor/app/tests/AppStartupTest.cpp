#include "common/ProgramLink.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/tests/TestQtApp.h"
#include "image/core/AppServices.h"
#include "platform/NamedMutex.h"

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
        char tmpl[] = "/tmp/vxappXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        fs::create_directory(m_root / "run");
        fs::permissions(m_root / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "cfg").c_str(), 1);
        m_pQt = std::make_unique<CTestQtApp>();
        g_app.pMessageBoxes = &m_boxes;
    }
    void TearDown() override
    {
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
    CNamedMutex instance(kEditorMutexName);
    EXPECT_EQ(instance.TryLock(), CNamedMutex::EResult::Busy);

    steps.clear();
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
    app.pfnProcessorCount = [] { return 64L; };
    ASSERT_TRUE(app.InitInstance({}));
    EXPECT_EQ(app.nThreadCount, 32);
    EXPECT_EQ(g_app.nWorkerThreads, 32);
    app.ExitInstance();

    EXPECT_EQ(CVelantrixApp::ScreenDpiOf(nullptr), 96);
    EXPECT_EQ(CVelantrixApp::ScreenDpiOf(QGuiApplication::primaryScreen()),
        static_cast<int32_t>(std::lround(QGuiApplication::primaryScreen()->logicalDotsPerInchX())));
}

} // namespace

TEST_F(AppStartup, TheScreenProfileBecomesTheDisplayProfile)
{
    CColorProfile wide;
    ASSERT_TRUE(wide.LoadFromResource(353));
    {
        std::ofstream(m_root / "settings.ini")
            << "[Settings]\nVersion=3190\nDisplayProfile=" << (m_root / "none.icc").string() << "\n";
    }
    CVelantrixApp app;
    app.pProfile = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
    app.pfnReadScreenProfile = [&] { return std::vector<uint8_t>(wide.GetData(), wide.GetData() + wide.GetSize()); };
    ASSERT_TRUE(app.InitInstance({}));
    ASSERT_EQ(app.pDisplayProfile, &g_app.displayProfile);
    EXPECT_EQ(std::vector<uint8_t>(
                  g_app.displayProfile.GetData(), g_app.displayProfile.GetData() + g_app.displayProfile.GetSize()),
        std::vector<uint8_t>(wide.GetData(), wide.GetData() + wide.GetSize()));
    app.ExitInstance();
    g_app.displayProfile.Clear();
}
