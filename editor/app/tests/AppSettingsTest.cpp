/*
 * Tests CAppSettings loading and saving through CSettingsProfileStore on INI files in a temporary
 * folder, plus CProgramVersion formatting and parsing. The fixture's Saved saves a record into a
 * named file and reads every key back with QSettings, so records are compared as maps of key to
 * text. Defaults and Loaded build such maps for a fresh record and for one loaded from a path.
 * Most tests write a file, open a store on it, call Load and check fields. Several then Save and
 * reload to show the values survive a round trip.
 */
#include "common/CProgramVersion.h"
#include "common/ProfileStore.h"
#include "editor/app/settings/CAppSettings.h"
#include "editor/app/settings/CConfiguration.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

// The version handed to every Save; its saved Version key is expected as 3190.
const CProgramVersion kVersion { 3, 1, 9, 0 };

class AppSettingsTest : public ::testing::Test {
protected:
    // Every file lives in the fixture's QTemporaryDir, which goes away with the fixture.
    fs::path File(const char* pszName = "settings.ini") const { return fs::path(m_dir.path().toStdString()) / pszName; }

    // Writes the lines as the settings file.
    fs::path WriteFile(const std::string& strContent, const char* pszName = "settings.ini") const
    {
        const fs::path path = File(pszName);
        // Binary mode keeps the bytes exactly as given, so line ends and raw bytes reach the store
        // unchanged.
        std::ofstream(path, std::ios::binary) << strContent;
        return path;
    }

    // Every value the record saves, as the file holds it.
    std::map<std::string, std::string> Saved(CAppSettings& settings, const char* pszName)
    {
        const fs::path path = File(pszName);
        {
            auto pStore = CSettingsProfileStore::OpenFile(path);
            auto& store = *pStore;
            EXPECT_TRUE(settings.Save(store, kVersion));
        }
        QSettings file(QString::fromStdString(path.string()), QSettings::IniFormat);
        std::map<std::string, std::string> values;
        for (const QString& key : file.allKeys())
            values[key.toStdString()] = file.value(key).toString().toStdString();
        return values;
    }

    // The values of a fresh record with ResetUI on: what an empty store
    // must give.
    std::map<std::string, std::string> Defaults()
    {
        CAppSettings defaults;
        // Loading an empty store is expected to give ResetUI true, so the fresh record needs it
        // set to compare equal.
        defaults.bResetUI = true;
        return Saved(defaults, "defaults.ini");
    }

    // Loads the file into a fresh record and returns what that record saves. Load is expected to
    // report success even for a missing path.
    std::map<std::string, std::string> Loaded(const fs::path& path)
    {
        CAppSettings settings;
        auto pStore = CSettingsProfileStore::OpenFile(path);
        auto& store = *pStore;
        EXPECT_TRUE(settings.Load(store));
        return Saved(settings, "loaded.ini");
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(AppSettingsTest, EmptyStoreGivesTheDefaultsWithResetUI)
{
    // missing.ini is never written, so the store starts empty.
    const auto values = Loaded(File("missing.ini"));
    EXPECT_EQ(values, Defaults());
    // Spot checks of the default table itself.
    EXPECT_EQ(values.at("Settings/ThumbSize"), "-1");
    EXPECT_EQ(values.at("Settings/ResetUI"), "1");
    EXPECT_EQ(values.at("Settings/RAW_Demosaic"), "1");
    EXPECT_EQ(values.at("Settings/DefaultProjectSuffix"), "_HDR");
    EXPECT_EQ(values.at("Settings/DefaultHDRMode"), "2");
    EXPECT_EQ(values.at("Settings/DefaultPreview1280"), "2");
    EXPECT_EQ(values.at("Settings/DefaultDPI"), "72");
    EXPECT_EQ(values.at("Settings/HighQualityDisplay"), "1");
    EXPECT_EQ(values.count("Settings/LastUpdate"), 0u);
    EXPECT_EQ(values.size(), 39u); // 37 values, Default and Version
}

TEST_F(AppSettingsTest, VersionMigration)
{
    struct Case {
        const char* pszStored; // extra lines of section Settings
        int32_t nHDRMode;
        bool bHighQuality;
        int32_t nRawProfile;
        bool bResetUI;
    };
    // The expected values show which rules cover which stored version. HDR mode 0 becomes 2 only
    // at 2650, and high-quality display is turned off at 2650 and 2660. RAW profile 3 becomes 4 in
    // the 2650, 2660 and 2920 rows but stays 3 at 2943 and 3190. Without a version nothing is
    // changed but ResetUI. The last row stores no choices and gets the defaults 2, true and 0.
    const Case cases[] = {
        // No version: only ResetUI.
        { "DefaultHDRMode=0\nHighQualityDisplay=1\nRAW_Profile=3\n", 0, true, 3, true },
        { "Version=2650\nDefaultHDRMode=0\nHighQualityDisplay=1\nRAW_Profile=3\n", 2, false, 4, true },
        { "Version=2660\nDefaultHDRMode=0\nHighQualityDisplay=1\nRAW_Profile=3\n", 0, false, 4, true },
        { "Version=2672\nDefaultHDRMode=0\nHighQualityDisplay=1\nRAW_Profile=2\n", 0, true, 2, true },
        { "Version=2920\nDefaultHDRMode=0\nHighQualityDisplay=1\nRAW_Profile=3\nResetUI=0\n", 0, true, 4, false },
        { "Version=2943\nDefaultHDRMode=0\nHighQualityDisplay=0\nRAW_Profile=3\nResetUI=0\n", 0, false, 3, false },
        { "Version=3190\nDefaultHDRMode=1\nHighQualityDisplay=1\nRAW_Profile=3\nResetUI=0\n", 1, true, 3, false },
        { "Version=3190\nResetUI=1\n", 2, true, 0, true },
    };
    int nCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszStored);
        CAppSettings settings;
        // A file of its own per case: QSettings keeps a parsed file while its
        // size and time stamp stay the same, and two cases of one length
        // written within one tick of the file system's clock look unchanged.
        const std::string strName = "settings-" + std::to_string(nCase++) + ".ini";
        auto pStore
            = CSettingsProfileStore::OpenFile(WriteFile(std::string("[Settings]\n") + c.pszStored, strName.c_str()));
        auto& store = *pStore;
        settings.Load(store);
        EXPECT_EQ(settings.nDefaultHDRMode, c.nHDRMode);
        EXPECT_EQ(settings.bHighQualityDisplay, c.bHighQuality);
        EXPECT_EQ(settings.nRAW_Profile, c.nRawProfile);
        EXPECT_EQ(settings.bResetUI, c.bResetUI);
    }
}

TEST_F(AppSettingsTest, StoredValuesAreReadAndUnusableOnesKeepTheDefault)
{
    CAppSettings settings;
    auto pStore = CSettingsProfileStore::OpenFile(WriteFile("[Settings]\nVersion=3190\n"
                                                            "ShowEXIF=2\n" // a flag is true only from 1
                                                            "UseICCProfile=0\n" //
                                                            "RunExternalEditor=1\n" //
                                                            "ThumbSize=abc\n" // not a number: default
                                                            "ThumbSort=99999999999\n" // out of range: default
                                                            "BackgroundColor=-16\n" //
                                                            "DefaultDPI= 300 \n" //
                                                            "Skin=1\n" // read and replaced by 0
                                                            "LastUpdate=3.2\n" // not Load's value
                                                            "ExternalEditorPath=\"/opt/ed, \xc3\xa9/run\"\n"));
    auto& store = *pStore;
    settings.Load(store);
    EXPECT_FALSE(settings.bShowEXIF);
    EXPECT_FALSE(settings.bUseICCProfile);
    EXPECT_TRUE(settings.bRunExternalEditor);
    EXPECT_EQ(settings.nThumbSize, -1);
    EXPECT_EQ(settings.nThumbSort, 1);
    // A negative colour is kept as stored.
    EXPECT_EQ(settings.nBackgroundColor, -16);
    // Spaces around a number are accepted: " 300 " reads as 300.
    EXPECT_EQ(settings.nDefaultDPI, 300);
    EXPECT_EQ(settings.nSkin, 0);
    EXPECT_EQ(settings.strLastUpdate, "");
    // The surrounding quotes are removed, and the comma inside them stays part of the value.
    EXPECT_EQ(settings.strExternalEditorPath, "/opt/ed, \xc3\xa9/run");

    // Saving writes the normalised values: the stored ShowEXIF=2, read as false, comes back as 0,
    // and Skin as 0.
    const auto values = Saved(settings, "saved.ini");
    EXPECT_EQ(values.at("Settings/ShowEXIF"), "0");
    EXPECT_EQ(values.at("Settings/Skin"), "0");
    EXPECT_EQ(values.at("Settings/ExternalEditorPath"), "/opt/ed, \xc3\xa9/run");
}

TEST_F(AppSettingsTest, SaveWritesDefaultAndVersionAndEveryValueReadsBack)
{
    CAppSettings settings;
    settings.nThumbSize = 3;
    settings.bShowEXIF = false;
    settings.nRAW_Profile = 2;
    settings.bUseGPU = true;
    settings.nDetectGPU = 2;
    settings.nBackgroundColor = 0x008CEF;
    settings.strDefaultPreset = "/home/u/p.vxh";
    settings.strDefaultProjectSuffix = "";
    settings.bFileDlgLZW = true;
    settings.strLastUpdate = "3.2";
    const auto values = Saved(settings, "out.ini");
    EXPECT_EQ(values.at("Settings/Default"), "1");
    EXPECT_EQ(values.at("Settings/Version"), "3190");
    EXPECT_EQ(values.at("Settings/BackgroundColor"), std::to_string(0x008CEF));
    EXPECT_EQ(values.count("Settings/LastUpdate"), 0u);

    // Reloading what was saved and saving again must give the same map, so every saved value
    // survives a round trip.
    CAppSettings loaded;
    auto pStore = CSettingsProfileStore::OpenFile(File("out.ini"));
    auto& store = *pStore;
    loaded.Load(store);
    EXPECT_EQ(Saved(loaded, "again.ini"), values);
    // An empty suffix saved on purpose stays empty and is not replaced by the default.
    EXPECT_EQ(loaded.strDefaultProjectSuffix, "");
    // The record was saved with ResetUI false, and loading the file keeps it false.
    EXPECT_FALSE(loaded.bResetUI);
}

TEST_F(AppSettingsTest, ADamagedLineCostsThatLineAndAnUnreadableFileGivesTheDefaults)
{
    // A damaged line is dropped; every sound value around it is read.
    {
        // The line without '=' sits between two sound keys. Both still load, and Version keeps
        // ResetUI off.
        const fs::path path = WriteFile("[Settings]\nThumbSize=5\ngarbage line\nShowEXIF=0\nVersion=3190\n");
        CAppSettings settings;
        auto pStore = CSettingsProfileStore::OpenFile(path);
        EXPECT_TRUE(pStore->IsReadable());
        settings.Load(*pStore);
        EXPECT_EQ(settings.nThumbSize, 5);
        EXPECT_FALSE(settings.bShowEXIF);
        EXPECT_FALSE(settings.bResetUI);
    }

    // Two files the store rejects as a whole: a section header without its ']', and leading binary
    // bytes. The explicit length keeps the embedded NULs, which the char-pointer constructor would
    // stop at.
    const std::string unreadable[] = {
        "[Settings\nThumbSize=5\nVersion=3190\n",
        std::string("\x01\x02\xff\xfe\0\0[Settings]\nThumbSize=5\nVersion=3190\n", 40),
    };
    const auto defaults = Defaults();
    for (const std::string& content : unreadable) {
        SCOPED_TRACE(content);
        const fs::path path = WriteFile(content);
        // Both load exactly as the defaults of an empty store.
        EXPECT_EQ(Loaded(path), defaults);

        // Saving keeps the damaged file aside and writes a sound one.
        CAppSettings settings;
        settings.nThumbSize = 7;
        {
            auto pStore = CSettingsProfileStore::OpenFile(path);
            auto& store = *pStore;
            EXPECT_FALSE(store.IsReadable());
            // Save on an unreadable store is expected to succeed: the damaged file is kept under
            // the name with ".unreadable" appended, and a new file is written.
            EXPECT_TRUE(settings.Save(store, kVersion));
        }
        auto pReread = CSettingsProfileStore::OpenFile(path);
        auto& reread = *pReread;
        EXPECT_TRUE(reread.IsReadable());
        CAppSettings loaded;
        loaded.Load(reread);
        EXPECT_EQ(loaded.nThumbSize, 7);
        // ShowEXIF was never set, so its default true comes back from the new file.
        EXPECT_EQ(loaded.bShowEXIF, true);
        fs::path kept = path;
        kept += ".unreadable";
        std::ifstream in(kept, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
        // Removed so the next content's kept copy is compared on its own.
        fs::remove(kept);
    }

    // A settings "file" that cannot be read at all (a folder of that name):
    // the defaults, and a save that reports it could not write.
    const fs::path folder = File("folder.ini");
    fs::create_directory(folder);
    EXPECT_EQ(Loaded(folder), defaults);
    CAppSettings settings;
    auto pStore = CSettingsProfileStore::OpenFile(folder);
    auto& store = *pStore;
    EXPECT_FALSE(settings.Save(store, kVersion));
}

// Editors put a UTF-8 byte order mark at the start of a file they save: the
// settings are read as they stand, and a write keeps every other value.
TEST_F(AppSettingsTest, AByteOrderMarkIsAccepted)
{
    const fs::path path = WriteFile("\xEF\xBB\xBF[Settings]\nVersion=3190\nThumbSize=5\nShowEXIF=0\n"
                                    "ExternalEditorPath=/opt/\xC3\xA9\n");
    {
        auto pStore = CSettingsProfileStore::OpenFile(path);
        EXPECT_TRUE(pStore->IsReadable());
        CAppSettings settings;
        settings.Load(*pStore);
        EXPECT_EQ(settings.nThumbSize, 5);
        EXPECT_FALSE(settings.bShowEXIF);
        EXPECT_EQ(settings.strExternalEditorPath, "/opt/\xC3\xA9");
        // Writing through the same store and flushing rewrites the file. The reread shows that the
        // keys read earlier and the UTF-8 path survive the write.
        pStore->WriteProfileInt("Settings", "ThumbSort", 3);
        EXPECT_TRUE(pStore->Flush());
    }
    auto pReread = CSettingsProfileStore::OpenFile(path);
    EXPECT_TRUE(pReread->IsReadable());
    EXPECT_EQ(pReread->GetProfileInt("Settings", "ThumbSize", -1), 5);
    EXPECT_EQ(pReread->GetProfileInt("Settings", "ThumbSort", -1), 3);
    EXPECT_EQ(pReread->GetProfileString("Settings", "ExternalEditorPath", ""), "/opt/\xC3\xA9");

    // The mark heals no damaged line, and it counts only at the start: a
    // header behind one is a damaged header, whose values go with it.
    auto pDamagedLine = CSettingsProfileStore::OpenFile(
        WriteFile("\xEF\xBB\xBFgarbage line\n[Settings]\nThumbSize=5\n", "damaged-line.ini"));
    EXPECT_TRUE(pDamagedLine->IsReadable());
    EXPECT_EQ(pDamagedLine->GetProfileInt("Settings", "ThumbSize", -1), 5);
    auto pDamagedHeader = CSettingsProfileStore::OpenFile(
        WriteFile("[Settings]\n\xEF\xBB\xBF[Other]\nThumbSize=5\n", "damaged-header.ini"));
    // Here the damaged header makes the whole file unreadable, so the lookup returns the given -1.
    EXPECT_FALSE(pDamagedHeader->IsReadable());
    EXPECT_EQ(pDamagedHeader->GetProfileInt("Settings", "ThumbSize", -1), -1);
}

// A choice beyond its list is brought to the list's nearest end, so the
// configuration sheet shows it as one of its options; a project suffix that
// a file name cannot hold gives the default one.
TEST_F(AppSettingsTest, ChoicesAreClampedToTheirListsAndAnUnfitSuffixIsNotUsed)
{
    struct SCase {
        const char* pszStored;
        int32_t nHDRMode;
        int32_t nPreview;
        int32_t nRawProfile;
        const char* pszSuffix;
    };
    // In the first row, HDR mode 77 is above its list and becomes the top value 2, preview -5
    // becomes 0, and RAW profile 99 becomes 4. The suffix rows show that a slash or an escaped NUL
    // rejects the whole suffix. Spaces, a dot and non-ASCII letters are kept, and an empty stored
    // suffix stays empty. Rows that store no choice show the defaults 2, 2 and 0.
    const SCase cases[] = {
        { "DefaultHDRMode=77\nDefaultPreview1280=-5\nRAW_Profile=99\n", 2, 0, 4, "_HDR" },
        { "DefaultHDRMode=-1\nDefaultPreview1280=3\nRAW_Profile=-2147483648\n", 0, 2, 0, "_HDR" },
        { "DefaultHDRMode=1\nDefaultPreview1280=1\nRAW_Profile=3\nDefaultProjectSuffix=_HDR/../sub \xC3\xA9\n", 1, 1, 3,
            "_HDR" },
        { "DefaultProjectSuffix=\"a\\0b\"\n", 2, 2, 0, "_HDR" },
        { "DefaultProjectSuffix=\" edit \xC3\xA9.v2\"\n", 2, 2, 0, " edit \xC3\xA9.v2" },
        { "DefaultProjectSuffix=\n", 2, 2, 0, "" },
    };
    int nCase = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszStored);
        const std::string strName = "lists-" + std::to_string(nCase++) + ".ini";
        auto pStore = CSettingsProfileStore::OpenFile(
            WriteFile(std::string("[Settings]\nVersion=3190\n") + c.pszStored, strName.c_str()));
        CAppSettings settings;
        settings.Load(*pStore);
        EXPECT_EQ(settings.nDefaultHDRMode, c.nHDRMode);
        EXPECT_EQ(settings.nDefaultPreview1280, c.nPreview);
        EXPECT_EQ(settings.nRAW_Profile, c.nRawProfile);
        EXPECT_EQ(settings.strDefaultProjectSuffix, c.pszSuffix);

        // Every choice the record holds is one the configuration sheet lists.
        const CConfiguration config(settings, {});
        for (const char* pszKey : { "DefaultHDRMode", "DefaultPreview1280", "RAW_Profile" }) {
            const SConfigItem* pItem = config.Find(pszKey);
            ASSERT_NE(pItem, nullptr);
            // Each clamped value must equal one option's nValue, so the sheet can select it.
            EXPECT_TRUE(std::any_of(pItem->options.begin(), pItem->options.end(),
                [&](const SConfigOption& option) { return option.nValue == pItem->nValue; }))
                << pszKey << " " << pItem->nValue;
        }
    }
}

TEST_F(AppSettingsTest, UserStoreLivesUnderTheConfigFolder)
{
    // OpenProfile resolves the per-user file from kEditorProfile. The test checks the file's name
    // and its folder's name, and the folder above when XDG_CONFIG_HOME is set.
    auto pStore = CSettingsProfileStore::OpenProfile(kEditorProfile);
    auto& store = *pStore;
    const fs::path file = store.GetFileName();
    EXPECT_EQ(file.filename(), "Velantrix ROZ Ovorade.ini");
    EXPECT_EQ(file.parent_path().filename(), "Quorvalund");
    // The test environment points the configuration folder away from the
    // user's own.
    if (const char* pszConfig = std::getenv("XDG_CONFIG_HOME")) {
        EXPECT_EQ(file.parent_path().parent_path(), fs::path(pszConfig));
    }
}

TEST_F(AppSettingsTest, SkinColorsAndStoredSettingsSlots)
{
    // The skin colours are cleared first, so the checks show that Load itself fills them.
    g_skinColors = {};
    CAppSettings settings;
    // none.ini does not exist, so the colours come from the defaults Load applies.
    auto pStore = CSettingsProfileStore::OpenFile(File("none.ini"));
    auto& store = *pStore;
    settings.Load(store);
    EXPECT_EQ(g_skinColors.captionHotStart, (SSkinColor { 255, 172, 0 }));
    EXPECT_EQ(g_skinColors.captionNormalStart, (SSkinColor { 223, 140, 0 }));
    EXPECT_EQ(g_skinColors.captionEnd, (SSkinColor { 57, 0, 0 }));
    EXPECT_EQ(g_skinColors.buttonStart, (SSkinColor { 105, 16, 0 }));
    EXPECT_EQ(g_skinColors.buttonEnd, (SSkinColor { 175, 92, 0 }));
    EXPECT_EQ(g_skinColors.buttonFrameTopLeft, (SSkinColor { 73, 0, 0 }));
    EXPECT_EQ(g_skinColors.buttonFrameBottomRight, (SSkinColor { 191, 108, 0 }));

    // Slots 155, 150 and 0 are accepted and 151 is refused. Each slot holds one byte, the key's
    // low byte, so the slots can be told apart.
    for (int32_t nKey : { 155, 150, 0 }) {
        EXPECT_TRUE(settings.SetStoredSettingsSlot(nKey, std::make_unique<std::vector<uint8_t>>(1, nKey & 0xFF)));
        ASSERT_NE(settings.GetStoredSettingsSlot(nKey), nullptr);
        EXPECT_EQ(settings.GetStoredSettingsSlot(nKey)->at(0), nKey & 0xFF);
    }
    EXPECT_FALSE(settings.SetStoredSettingsSlot(151, std::make_unique<std::vector<uint8_t>>(1)));
    EXPECT_EQ(settings.GetStoredSettingsSlot(151), nullptr);
    // Setting a slot to null empties it, and other slots keep their data.
    EXPECT_TRUE(settings.SetStoredSettingsSlot(150, nullptr));
    EXPECT_EQ(settings.GetStoredSettingsSlot(150), nullptr);
    EXPECT_NE(settings.GetStoredSettingsSlot(155), nullptr);
}

// Two editors on one settings file (one started from su, sudo or ssh, so
// their instance locks never meet): a value confirmed in one's
// configuration and another changed in the other both stay, whichever
// ends last.
TEST_F(AppSettingsTest, TwoEditorsKeepEachOthersChanges)
{
    // Both editors load the same file. The first saves a DPI change at once, and the second
    // changes two other values. Then both save again, in either order. The reload must hold all
    // three changes, so a Save is expected not to overwrite another store's newer values with this
    // record's unchanged ones.
    for (const bool bFirstEndsFirst : { true, false }) {
        SCOPED_TRACE(bFirstEndsFirst ? "the first editor ends first" : "the second editor ends first");
        const fs::path path = WriteFile("[Settings]\nDefault=1\nVersion=3190\nDefaultDPI=72\nDefaultPreset=\n");
        CAppSettings first;
        CAppSettings second;
        auto pFirstStore = CSettingsProfileStore::OpenFile(path);
        auto pSecondStore = CSettingsProfileStore::OpenFile(path);
        ASSERT_TRUE(first.Load(*pFirstStore));
        ASSERT_TRUE(second.Load(*pSecondStore));
        // Confirmed in the configuration: written at once.
        first.nDefaultDPI = 300;
        ASSERT_TRUE(first.Save(*pFirstStore, kVersion));
        second.strDefaultPreset = "Natural";
        second.bShowEXIF = false;
        CAppSettings* pOrder[] = { &first, &second };
        CSettingsProfileStore* pStores[] = { pFirstStore.get(), pSecondStore.get() };
        for (int n = 0; n < 2; ++n) {
            // nCopy sets the saving order: 0 then 1 when the first ends first, 1 then 0 otherwise.
            const int nCopy = bFirstEndsFirst ? n : 1 - n;
            ASSERT_TRUE(pOrder[nCopy]->Save(*pStores[nCopy], kVersion));
        }
        CAppSettings next;
        auto pStore = CSettingsProfileStore::OpenFile(path);
        ASSERT_TRUE(next.Load(*pStore));
        EXPECT_EQ(next.nDefaultDPI, 300);
        EXPECT_EQ(next.strDefaultPreset, "Natural");
        EXPECT_FALSE(next.bShowEXIF);
    }
}

TEST(ProgramVersionTest, FormatAndParse)
{
    struct FormatCase {
        CProgramVersion version;
        const char* pszText;
        int32_t nValue;
    };
    const FormatCase formats[] = {
        { { 3, 1, 9, 0 }, "3.1.90", 3190 },
        { { 2, 2, 3, 0 }, "2.2.30", 2230 },
        { { 3, 1, 0, 0 }, "3.1", 3100 },
        { { 3, 1, 0, 5 }, "3.1.5", 3105 },
    };
    for (const FormatCase& c : formats) {
        EXPECT_EQ(c.version.Format(), c.pszText);
        EXPECT_EQ(c.version.GetValue(), c.nValue);
    }

    struct ParseCase {
        const char* pszText;
        int32_t n[4];
        const char* pszRest;
    };
    const ParseCase parses[] = {
        { "3.1.9.0 * 2026-12-01", { 3, 1, 9, 0 }, "2026-12-01" },
        { "", { 0, 0, 0, 0 }, "" },
        { "4.x", { 4, 0, 0, 0 }, "" },
        { "1.2.3.4 * ", { 1, 2, 3, 4 }, "" },
        { "1.2.3.4 * \xc3\xa9t\xc3\xa9", { 1, 2, 3, 4 }, "\xc3\xa9t\xc3\xa9" },
        // Positions count characters, not bytes.
        { "\xc3\xa9.2.3.4 * note", { 0, 2, 3, 4 }, "note" },
    };
    for (const ParseCase& c : parses) {
        SCOPED_TRACE(c.pszText);
        CProgramVersion v { 9, 9, 9, 9 };
        v.strText = "old";
        v.Parse(c.pszText);
        EXPECT_EQ(v.nMajor, c.n[0]);
        EXPECT_EQ(v.nMinor, c.n[1]);
        EXPECT_EQ(v.nRelease, c.n[2]);
        EXPECT_EQ(v.nBuild, c.n[3]);
        EXPECT_EQ(v.strText, c.pszRest);
    }
}
