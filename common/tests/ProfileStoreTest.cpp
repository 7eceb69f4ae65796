// The settings store over real files: a damaged line costs that line only,
// a file that cannot be read at all is kept aside before anything is written
// in its place, and the files stay readable by QSettings and back.

#include "common/ProfileStore.h"
#include "common/tests/ReadOnlyForThread.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ProfileStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxprofXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path Write(const std::string& strBytes, const char* pszName = "settings.ini") const
    {
        const fs::path file = m_root / pszName;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << strBytes;
        return file;
    }
    static std::string Read(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_root))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_root;
};

// A literal's bytes, null characters included.
template <size_t N> std::string Bytes(const char (&sz)[N])
{
    return std::string(sz, N - 1);
}

std::string RandomBytes(size_t nSize, uint32_t nSeed)
{
    std::mt19937 random(nSeed);
    std::string strBytes(nSize, '\0');
    for (char& c : strBytes)
        c = static_cast<char>(random() & 0xFF);
    return strBytes;
}

// What each damaged file gives: every sound value, the damaged ones as the
// caller's default; a write then leaves a file of the sound lines only.
TEST_F(ProfileStore, ADamagedLineCostsThatLineOnly)
{
    const std::string strSound = "[Settings]\nDefaultDPI=300\nPath=/home/u/Pictures\n[Favorites]\nFAV01=/home/u/a\n";
    struct SCase {
        const char* pszWhat;
        std::string strBytes;
        int32_t nDpi; // read back, -1 when the default
        std::string strPath;
        std::string strFavourite;
    };
    const SCase cases[] = {
        { "sound", strSound, 300, "/home/u/Pictures", "/home/u/a" },
        { "last line cut mid-key", strSound + "Sor", 300, "/home/u/Pictures", "/home/u/a" },
        { "cut mid-value", "[Settings]\nPath=/home/u/Pictures\nDefaultDPI=3", 3, "/home/u/Pictures", "" },
        { "cut inside quotes", "[Settings]\nDefaultDPI=300\nPath=\"/home/u/Pic", 300, "/home/u/Pic", "" },
        { "a NUL byte in a line", Bytes("[Settings]\nDefaultDPI=300\nPath=/ho\0me\n[Favorites]\nFAV01=/a\n"), 300, "",
            "/a" },
        { "a byte order mark", "\xEF\xBB\xBF" + strSound, 300, "/home/u/Pictures", "/home/u/a" },
        { "a line that is not UTF-8", "[Settings]\nPath=/home/\xE9t\xE9\nDefaultDPI=300\n", 300, "", "" },
        { "a garbled header takes its lines along",
            "[Settings]\nDefaultDPI=300\n[Fav\x01orites]\nFAV01=/home/u/a\n[Favorites\nFAV02=/b\n", 300, "", "" },
        { "a line without a key", "[Settings]\n=5\nDefaultDPI=300\n", 300, "", "" },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        const fs::path file = Write(c.strBytes);
        {
            auto pStore = CSettingsProfileStore::OpenFile(file);
            EXPECT_TRUE(pStore->IsReadable());
            EXPECT_EQ(pStore->GetProfileInt("Settings", "DefaultDPI", -1), c.nDpi);
            EXPECT_EQ(pStore->GetProfileString("Settings", "Path", ""), c.strPath);
            EXPECT_EQ(pStore->GetProfileString("Favorites", "FAV01", ""), c.strFavourite);
            fs::path kept;
            EXPECT_FALSE(pStore->KeepUnreadableFile(kept)) << "a readable file stays where it is";
            EXPECT_EQ(Read(file), c.strBytes) << "a store that only reads writes nothing";
            pStore->WriteProfileInt("Settings", "ThumbSort", 4);
            ASSERT_TRUE(pStore->Flush()) << pStore->GetErrorText();
        }
        EXPECT_EQ(Names(), std::vector<std::string> { "settings.ini" });
        // The file written holds the sound values and nothing of the damage.
        auto pReread = CSettingsProfileStore::OpenFile(file);
        EXPECT_EQ(pReread->GetProfileInt("Settings", "DefaultDPI", -1), c.nDpi);
        EXPECT_EQ(pReread->GetProfileString("Settings", "Path", ""), c.strPath);
        EXPECT_EQ(pReread->GetProfileString("Favorites", "FAV01", ""), c.strFavourite);
        EXPECT_EQ(pReread->GetProfileInt("Settings", "ThumbSort", -1), 4);
        for (const char* pszDamage : { "Sor\n", "\xEF\xBB\xBF", "FAV02", "\xE9" })
            EXPECT_EQ(Read(file).find(pszDamage), std::string::npos) << pszDamage;
    }
}

// A file that cannot be read at all is moved to a free name beside it,
// never over another file, before anything is written in its place.
TEST_F(ProfileStore, AnUnreadableFileIsKeptAsideBeforeAWrite)
{
    struct SCase {
        const char* pszWhat;
        std::string strBytes;
    };
    const SCase cases[] = {
        { "random bytes", RandomBytes(4096, 7) },
        { "binary with a header inside", Bytes("\x01\x02\xff\xfe\0\0[Settings]\nThumbSize=5\n") },
        { "only a damaged header's values", "[Settings\nThumbSize=5\nVersion=3190\n" },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        fs::remove_all(m_root);
        fs::create_directory(m_root);
        const fs::path file = Write(c.strBytes);
        // A name taken already: the next free one is used.
        Write("someone's", "settings.ini.unreadable");
        {
            auto pStore = CSettingsProfileStore::OpenFile(file);
            EXPECT_FALSE(pStore->IsReadable());
            EXPECT_EQ(pStore->GetProfileInt("Settings", "ThumbSize", -1), -1);
            // Through the programs' start: the text names both files.
            const std::string strTold = KeepUnreadableSettings(*pStore);
            EXPECT_NE(strTold.find(file.string()), std::string::npos) << strTold;
            EXPECT_NE(strTold.find((m_root / "settings.ini.unreadable-2").string()), std::string::npos) << strTold;
            EXPECT_EQ(Read(m_root / "settings.ini.unreadable-2"), c.strBytes);
            EXPECT_FALSE(fs::exists(file));
            EXPECT_EQ(KeepUnreadableSettings(*pStore), "") << "told once";
            pStore->WriteProfileInt("Settings", "ThumbSize", 2);
        }
        EXPECT_EQ(Read(m_root / "settings.ini.unreadable"), "someone's");
        EXPECT_EQ(Read(m_root / "settings.ini.unreadable-2"), c.strBytes);
        EXPECT_EQ(CSettingsProfileStore::OpenFile(file)->GetProfileInt("Settings", "ThumbSize", -1), 2);

        // Without the start's move, the write itself keeps the file first.
        Write(c.strBytes);
        {
            auto pStore = CSettingsProfileStore::OpenFile(file);
            pStore->WriteProfileInt("Settings", "ThumbSize", 3);
            EXPECT_TRUE(pStore->Flush());
        }
        EXPECT_EQ(Read(m_root / "settings.ini.unreadable-3"), c.strBytes);
        EXPECT_EQ(CSettingsProfileStore::OpenFile(file)->GetProfileInt("Settings", "ThumbSize", -1), 3);
    }

    // A folder of that name is neither moved nor written over.
    fs::remove_all(m_root / "settings.ini");
    fs::create_directory(m_root / "settings.ini");
    auto pStore = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
    EXPECT_FALSE(pStore->IsReadable());
    EXPECT_EQ(KeepUnreadableSettings(*pStore), "");
    pStore->WriteProfileInt("Settings", "ThumbSize", 3);
    EXPECT_FALSE(pStore->Flush());
    EXPECT_NE(SettingsNotSavedText(*pStore).find("Is a directory"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(m_root / "settings.ini"));
}

// A read-only file or folder is not written; the text names the file and
// the reason, and the values stay pending for a later flush.
TEST_F(ProfileStore, AReadOnlyFileOrFolderIsNotWritten)
{
    for (const bool bFolder : { false, true }) {
        SCOPED_TRACE(bFolder ? "read-only folder" : "read-only file");
        fs::create_directories(m_root / "cfg");
        const fs::path file = m_root / "cfg" / "settings.ini";
        std::ofstream(file) << "[Settings]\nDefaultDPI=300\n";
        auto pStore = CSettingsProfileStore::OpenFile(file);
        pStore->WriteProfileInt("Settings", "DefaultDPI", 150);
        {
            CReadOnlyForThread readOnly(m_root / "cfg", { bFolder ? m_root / "cfg" : file });
            EXPECT_FALSE(pStore->Flush());
        }
        EXPECT_EQ(Read(file), "[Settings]\nDefaultDPI=300\n");
        EXPECT_EQ(SettingsNotSavedText(*pStore),
            "The settings could not be saved in \"" + file.string() + "\": Permission denied.");
        EXPECT_TRUE(pStore->Flush()) << "once writable, the pending values are written";
        EXPECT_EQ(CSettingsProfileStore::OpenFile(file)->GetProfileInt("Settings", "DefaultDPI", -1), 150);
        fs::remove_all(m_root / "cfg");
    }
}

// Texts that need escapes, quotes or percent-encoded keys go both ways
// between this store and QSettings.
TEST_F(ProfileStore, FilesStayReadableByQSettingsAndBack)
{
    const std::vector<std::string> values = { "", "plain", "/opt/ed, \xC3\xA9/run", " lead", "trail ", "a;b", "x=y",
        "@at", "@@two", "tab\there", "line\nbreak", "quote\"d", "back\\slash", "\xF0\x9F\x98\x80 smile",
        "1\x01"
        "2",
        "@Invalid", "a,b,c" };
    const std::string strSection = "Recent File List";
    {
        auto pStore = CSettingsProfileStore::OpenFile(m_root / "ours.ini");
        for (size_t i = 0; i < values.size(); ++i)
            pStore->WriteProfileString(strSection, "Entry " + std::to_string(i), values[i]);
        ASSERT_TRUE(pStore->Flush());
    }
    {
        QSettings theirs(QString::fromStdString((m_root / "ours.ini").string()), QSettings::IniFormat);
        EXPECT_EQ(theirs.status(), QSettings::NoError);
        for (size_t i = 0; i < values.size(); ++i) {
            const QVariant value = theirs.value(QString::fromStdString(strSection + "/Entry " + std::to_string(i)));
            EXPECT_EQ(value.toString().toStdString(), values[i]) << i;
        }
    }
    {
        QSettings theirs(QString::fromStdString((m_root / "theirs.ini").string()), QSettings::IniFormat);
        for (size_t i = 0; i < values.size(); ++i)
            theirs.setValue(
                QString::fromStdString(strSection + "/Entry " + std::to_string(i)), QString::fromStdString(values[i]));
        theirs.setValue(QStringLiteral("Settings/List"), QStringList { QStringLiteral("a"), QStringLiteral("b") });
        theirs.setValue(QStringLiteral("Settings/Bytes"), QByteArray("\x01\x02", 2));
        theirs.sync();
    }
    auto pStore = CSettingsProfileStore::OpenFile(m_root / "theirs.ini");
    EXPECT_TRUE(pStore->IsReadable());
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(pStore->GetProfileString(strSection, "Entry " + std::to_string(i), "?"), values[i]) << i;
    // Values of other types read as the default and are kept as they are.
    EXPECT_EQ(pStore->GetProfileString("Settings", "List", "?"), "?");
    EXPECT_EQ(pStore->GetProfileString("Settings", "Bytes", "?"), "?");
    pStore->WriteProfileInt("Settings", "ThumbSort", 2);
    ASSERT_TRUE(pStore->Flush());
    QSettings again(QString::fromStdString((m_root / "theirs.ini").string()), QSettings::IniFormat);
    EXPECT_EQ(again.value(QStringLiteral("Settings/List")).toStringList(),
        (QStringList { QStringLiteral("a"), QStringLiteral("b") }));
    EXPECT_EQ(again.value(QStringLiteral("Settings/Bytes")).toByteArray(), QByteArray("\x01\x02", 2));
    EXPECT_EQ(again.value(QStringLiteral("Settings/ThumbSort")).toString(), QStringLiteral("2"));
}

} // namespace
