// Program folders, the processor check, the clamping tables as the
// application sees them and the built-in gradients.
#include "common/ProgramFolders.h"
#include "editor/app/document/GradientPresets.h"
#include "editor/app/program/ProcessorCheck.h"

#include "image/colour/LookupTables.h"
#include "image/core/AppServices.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the scope of a test.
class CScopedEnv {
public:
    // Remembers the variable's current value, if any, before overwriting it, so that the
    // destructor can put back exactly the state the test found.
    CScopedEnv(const char* pszName, const std::string& strValue)
        : m_strName(pszName)
    {
        if (const char* p = std::getenv(pszName))
            m_old = p;
        ::setenv(pszName, strValue.c_str(), 1);
    }
    // A variable that was unset on entry is unset again rather than set to an empty string, so
    // code that checks getenv for null sees it as absent once more.
    ~CScopedEnv()
    {
        if (m_old)
            ::setenv(m_strName.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_strName.c_str());
    }

private:
    std::string m_strName;
    // Empty when the variable was not set on entry.
    std::optional<std::string> m_old;
};

// Converts the Qt temporary folder's name into a filesystem path through its std::string form.
fs::path TempPath(const QTemporaryDir& dir)
{
    return fs::path(dir.path().toStdString());
}

} // namespace

TEST(ProgramFoldersTest, ProgramFolderHoldsTheRunningProgram)
{
    fs::path folder;
    ASSERT_TRUE(GetProgramFolder(folder));
    EXPECT_TRUE(folder.is_absolute());
    // A path that ends in a separator has an empty filename, so this checks that the folder comes
    // back as, for example, "/opt/x/bin/" and not as "/opt/x/bin".
    EXPECT_TRUE(folder.filename().empty()) << "ends with a separator: " << folder;
    EXPECT_TRUE(fs::exists(folder / "vx_editor_app_tests"));

    fs::path data;
    ASSERT_TRUE(GetProgramDataFolder(data));
    // Two parent_path steps climb from the program folder to its prefix. For "/opt/x/bin/" the
    // first drops the empty filename and gives "/opt/x/bin", and the second gives "/opt/x", so the
    // data folder is "/opt/x/share/velantrix/".
    EXPECT_EQ(data, (folder.parent_path().parent_path() / "share" / "velantrix" / "").lexically_normal());
}

TEST(ProgramFoldersTest, PresetSlots)
{
    QTemporaryDir dir;
    CScopedEnv data("XDG_DATA_HOME", TempPath(dir).string());
    const fs::path root = TempPath(dir) / "Quorvalund" / "Velantrix";
    struct Case {
        int32_t nSlot;
        const char* pszFolder;
        const char* pszMask;
    };
    // Slots 0 to 3 are preset folders. Slots from 4 on are LUT folders, counted again from 01. The
    // folder name is "0" followed by the number, so slot 13, the tenth LUT slot, gives "010" and
    // not "10".
    const Case cases[] = {
        { 0, "Presets/01", "*.vxh" },
        { 3, "Presets/04", "*.vxh" },
        { 4, "3DLUT/01", "*.cube;*.v3dl" },
        { 8, "3DLUT/05", "*.cube;*.v3dl" },
        { 12, "3DLUT/09", "*.cube;*.v3dl" },
        { 13, "3DLUT/010", "*.cube;*.v3dl" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nSlot);
        fs::path folder;
        std::string strMask;
        ASSERT_TRUE(GetPresetFolder(c.nSlot, folder, strMask));
        EXPECT_EQ(folder, root / c.pszFolder);
        EXPECT_EQ(strMask, c.pszMask);
        // Asking for the user's folder also creates it on disk.
        EXPECT_TRUE(fs::is_directory(folder));

        // The bundled folder has the same relative layout under the program's data folder; it is
        // only compared, not checked on disk.
        ASSERT_TRUE(GetBundledPresetFolder(c.nSlot, folder, strMask));
        fs::path shipped;
        ASSERT_TRUE(GetProgramDataFolder(shipped));
        EXPECT_EQ(folder, shipped / c.pszFolder);
        EXPECT_EQ(strMask, c.pszMask);
    }

    // A negative slot (a damaged setting) has no folder; the outputs stay.
    fs::path folder = "unchanged";
    std::string strMask = "unchanged";
    EXPECT_FALSE(GetPresetFolder(-1, folder, strMask));
    // A different negative value, so the bundled lookup is shown to refuse negatives on its own.
    EXPECT_FALSE(GetBundledPresetFolder(-2, folder, strMask));
    EXPECT_EQ(folder, "unchanged");
    EXPECT_EQ(strMask, "unchanged");

    // Without XDG_DATA_HOME the folder is in the home folder's share.
    CScopedEnv noData("XDG_DATA_HOME", "relative/ignored");
    // A relative XDG_DATA_HOME is ignored as if unset, so the path falls back to
    // HOME/.local/share. The two guards are destroyed in reverse order: XDG_DATA_HOME goes back to
    // the test folder first and then to its value before the test.
    CScopedEnv home("HOME", TempPath(dir).string());
    ASSERT_TRUE(GetPresetFolder(5, folder, strMask));
    // Slot 5 is the second LUT slot, hence 3DLUT/02.
    EXPECT_EQ(folder, TempPath(dir) / ".local/share/Quorvalund/Velantrix/3DLUT/02");
}

TEST(ProgramFoldersTest, TasksFindTheUsersLutFolders)
{
    QTemporaryDir dir;
    CScopedEnv data("XDG_DATA_HOME", TempPath(dir).string());
    // g_app is shared by every test in the program, so the hook in place before this test is put
    // back at its end.
    const auto saved = g_app.pfnPresetFolder;
    // Once the hook is installed, tasks reach the user's folder through the function pointer in
    // g_app. The loop checks that the pointer agrees with GetPresetFolder for two LUT slots.
    InstallPresetFolderHook();
    ASSERT_TRUE(g_app.pfnPresetFolder);
    for (int32_t nSlot : { 4, 8 }) {
        fs::path viaHook, expected;
        std::string strMask;
        ASSERT_TRUE(g_app.pfnPresetFolder(nSlot, viaHook));
        ASSERT_TRUE(GetPresetFolder(nSlot, expected, strMask));
        EXPECT_EQ(viaHook, expected);
    }
    g_app.pfnPresetFolder = saved;
}

TEST(ProgramFoldersTest, TempFolderIsPrivate)
{
    QTemporaryDir dir;
    CScopedEnv temp("TMPDIR", TempPath(dir).string());
    // The folder name carries the effective user id, so users who share one TMPDIR get separate
    // folders.
    const fs::path expected = TempPath(dir) / ("velantrix-tmp-" + std::to_string(::geteuid()));

    fs::path folder;
    ASSERT_TRUE(GetTempFolder(folder));
    EXPECT_EQ(folder, expected / "");
    struct stat st { };
    // lstat rather than stat, so a link at that name would be seen as a link and not as its
    // target.
    ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A second call must accept the folder that the first call made.
    ASSERT_TRUE(GetTempFolder(folder)); // the second call finds it

    // A folder of that name that others may enter, or a link to one, is
    // never used.
    ::chmod(expected.c_str(), 0777);
    // Mode 0777 lets other users in, so the existing folder is refused instead of reused.
    EXPECT_FALSE(GetTempFolder(folder));
    fs::remove(expected);
    fs::create_directory(TempPath(dir) / "target");
    ::chmod((TempPath(dir) / "target").c_str(), 0700);
    // The link's target is private (0700), so only the fact that the name is a link can cause the
    // refusal below.
    fs::create_directory_symlink(TempPath(dir) / "target", expected);
    folder = "unchanged";
    EXPECT_FALSE(GetTempFolder(folder));
    EXPECT_EQ(folder, "unchanged");
}

TEST(ProcessorCheckTest, AvxNeedsTheSystemsSupport)
{
#if defined(__x86_64__) || defined(__i386__)
    // Read the processor by hand: AVX is usable only when CPUID leaf 1 has
    // AVX and OSXSAVE and the system saves the SSE and AVX state (XCR0 bits
    // 1 and 2). The run-time check must give the same answer.
    unsigned a = 0, b = 0, c = 0, d = 0;
    bool bUsable = false;
    // Leaf 1 is queried only when the processor reports that it exists.
    if (__get_cpuid_max(0, nullptr) >= 1) {
        __cpuid(1, a, b, c, d);
        const bool bAvx = (c & (1u << 28)) != 0;
        const bool bOsXsave = (c & (1u << 27)) != 0;
        if (bAvx && bOsXsave) {
            unsigned nLow = 0, nHigh = 0;
            __asm__ volatile("xgetbv" : "=a"(nLow), "=d"(nHigh) : "c"(0));
            // 6 is bits 1 and 2 together, so both must be set. An XCR0 low word of 2, SSE state
            // only, gives false.
            bUsable = (nLow & 6u) == 6u;
        }
    }
    EXPECT_EQ(IsAvxSupported(), bUsable);
#else
    GTEST_SKIP() << "not an x86 processor";
#endif
}

TEST(LookupTablesTest, ClampTablesAtTheirEdges)
{
    // This call fills the tables, so it must run before any lookup.
    InitLookupTables();
    struct Case {
        int32_t nIndex;
        int32_t n8;
    };
    // The tables are indexed with negative values, so each one points into the interior of its
    // storage. g_ClampTable8 is read from -256 to 511: any index below 0 reads 0, and any index
    // above 255 reads 255.
    for (const Case& c :
        { Case { -256, 0 }, { -1, 0 }, { 0, 0 }, { 128, 128 }, { 255, 255 }, { 256, 255 }, { 511, 255 } })
        EXPECT_EQ(g_ClampTable8[c.nIndex], c.n8) << c.nIndex;
    // The 16-bit table is read from -65536 to 131071. For example, 70000 clamps to 65535.
    EXPECT_EQ(g_ClampTable16[-65536], 0);
    EXPECT_EQ(g_ClampTable16[-1], 0);
    EXPECT_EQ(g_ClampTable16[65535], 65535);
    EXPECT_EQ(g_ClampTable16[70000], 65535);
    EXPECT_EQ(g_ClampTable16[131071], 65535);
    // The signed table is read from -98304 to 98303 and clamps into the int16_t range, so 32768
    // reads 32767 and -40000 reads -32768.
    EXPECT_EQ(g_ClampTableSigned16[-98304], -32768);
    EXPECT_EQ(g_ClampTableSigned16[-40000], -32768);
    EXPECT_EQ(g_ClampTableSigned16[-32768], -32768);
    EXPECT_EQ(g_ClampTableSigned16[1234], 1234);
    EXPECT_EQ(g_ClampTableSigned16[32768], 32767);
    EXPECT_EQ(g_ClampTableSigned16[98303], 32767);
}

TEST(GradientPresetsTest, SeventeenGradientsWithTheirPoints)
{
    // Hue in degrees and saturation of every point of gradients 2 to 17.
    const int kDegrees[16][4] = { { 72, 144, 216, 288 }, { 314, 242, 196, 61 }, { 26, 201, 66, 52 },
        { 0, 200, 176, 56 }, { 215, 215, 215, 195 }, { 208, 204, 195, 180 }, { 200, 198, 179, 132 }, { 35, 35, 35, 35 },
        { 0, 0, 44, 60 }, { 40, 42, 43, 45 }, { 240, 252, 35, 44 }, { 47, 0, 23, 56 }, { 238, 185, 62, 48 },
        { 34, 146, 62, 48 }, { 272, 246, 261, 302 }, { 45, 180, 0, 55 } };
    // Row 0 of this table is gradient 2. It has saturation 0 at every point, which is why the
    // colour stops checked at the end of the test are grey.
    const float kSaturation[16][4] = { { 0.00f, 0.00f, 0.00f, 0.00f }, { 0.85f, 0.25f, 0.25f, 0.57f },
        { 1.00f, 0.39f, 0.00f, 0.66f }, { 0.39f, 0.41f, 0.07f, 0.72f }, { 0.50f, 0.50f, 0.40f, 0.18f },
        { 0.85f, 0.55f, 0.35f, 0.15f }, { 1.00f, 0.93f, 0.28f, 0.08f }, { 0.90f, 0.50f, 0.30f, 0.20f },
        { 0.49f, 0.12f, 0.15f, 0.05f }, { 0.05f, 0.10f, 0.30f, 0.20f }, { 0.37f, 0.27f, 0.24f, 0.33f },
        { 0.93f, 0.58f, 0.41f, 0.61f }, { 0.77f, 0.26f, 0.14f, 0.56f }, { 1.00f, 0.12f, 0.14f, 0.56f },
        { 0.90f, 0.25f, 0.18f, 0.15f }, { 0.50f, 0.65f, 0.25f, 0.35f } };

    // InitGradientPresets sets the global count of built-in gradients, so the value found before
    // the test is restored at its end.
    const size_t nSaved = g_app.nBuiltInGradients;
    CGradientList list;
    InitGradientPresets(list);
    ASSERT_EQ(list.size(), 17u);
    EXPECT_EQ(g_app.nBuiltInGradients, 17u);
    EXPECT_TRUE(list[0]->m_points.empty());
    EXPECT_TRUE(list[0]->m_table.empty());
    for (size_t i = 1; i < list.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const CGradient& g = *list[i];
        ASSERT_EQ(g.m_points.size(), 4u);
        for (size_t k = 0; k < 4; ++k) {
            // Point x holds the hue as a fraction of a full turn, so 0.2 times 360 gives 72
            // degrees, the first hue of gradient 2.
            EXPECT_NEAR(g.m_points[k].x * 360.0f, kDegrees[i - 1][k], 1e-3);
            EXPECT_FLOAT_EQ(g.m_points[k].y, kSaturation[i - 1][k]);
        }
        // Built with factor 1: rebuilding gives the same table.
        CGradient copy(g.m_points);
        // A table built again from the same points with factor 1 must equal the stored table,
        // which shows the presets were built with that factor.
        ASSERT_TRUE(copy.BuildColorTable(nullptr, 1.0f));
        EXPECT_EQ(g.m_table, copy.m_table);
    }
    // Grey points give grey stops of their lightness (trunc(L * 255)).
    const std::vector<SGradientPt> greys = { { 0, 0, 0, 0 }, { 31, 31, 31, 12 }, { 95, 95, 95, 37 },
        { 159, 159, 159, 62 }, { 223, 223, 223, 87 }, { 255, 255, 255, 100 } };
    // list[1] is gradient 2, the one whose saturations are all 0.
    EXPECT_EQ(list[1]->m_table, greys);
    g_app.nBuiltInGradients = nSaved;
}
