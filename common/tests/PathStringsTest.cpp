// File names that are not plain text (a line feed, bytes that are no UTF-8)
// through Qt's strings, file addresses, drag data and the file chooser's
// shown names, each coming back as the same bytes.
#include "common/PathStrings.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>

namespace {

namespace fs = std::filesystem;

const char* const kNames[] = {
    "/p/plain.jpg", "/p/line\nbreak.jpg", "/p/tab\tand\rreturn.jpg",
    "/p/latin\xE9 1.jpg", // Latin-1, not UTF-8
    "/p/\xFF\xFE\x80.tif",
    "/p/\xED\xB2\x80.tif", // a surrogate encoded as if it were a character
    "/p/cut \xC3.jpg", // the first byte of a two-byte character only
    "/p/Stra\xC3\x9F"
    "e \xF0\x9F\x93\xB7.jpg", // valid UTF-8, one outside the basic plane
    "/p/%41 #1?x=y&z;[b].jpg", // what addresses give a meaning
    "/p/d\xE9j\xE0/n\xFF.jpg", // odd bytes in a folder too
};

TEST(PathStrings, EveryNameComesBackAsItsBytesThroughTextAndAddresses)
{
    for (const char* pszName : kNames) {
        const std::string strPath = pszName;
        SCOPED_TRACE(QByteArray::fromStdString(strPath).toPercentEncoding().toStdString());
        const QString text = PathToQString(strPath);
        EXPECT_EQ(PathFromQString(text), strPath);
        const QUrl url = UrlOfPath(strPath);
        ASSERT_TRUE(url.isValid());
        ASSERT_TRUE(url.isLocalFile());
        EXPECT_EQ(PathOfUrl(url), strPath);
        // As drag and clipboard data travel: the address list's bytes.
        QMimeData data;
        data.setUrls({ url });
        const QByteArray uriList = data.data(QStringLiteral("text/uri-list"));
        QMimeData received;
        received.setData(QStringLiteral("text/uri-list"), uriList);
        ASSERT_EQ(received.urls().size(), 1);
        EXPECT_EQ(PathOfUrl(received.urls().front()), strPath);
        // A list of them keeps its order and bytes.
        EXPECT_EQ(PathsFromQStrings(PathsToQStrings({ strPath, "/q/a.jpg" })),
            (std::vector<std::string> { strPath, "/q/a.jpg" }));
    }
    // Text of valid UTF-8 is what Qt makes of it, so names show as before.
    EXPECT_EQ(PathToQString("/p/Stra\xC3\x9F"
                            "e.jpg"),
        QString::fromUtf8("/p/Stra\xC3\x9F"
                          "e.jpg"));
    EXPECT_EQ(PathFromQString(QString::fromUtf8("/p/\xC3\xBC.jpg")), "/p/\xC3\xBC.jpg");
}

TEST(PathStrings, AddressesOfOtherKindsOrComputers)
{
    const struct {
        const char* pszAddress;
        const char* pszPath;
    } cases[] = {
        { "file:///a/b%20c.jpg", "/a/b c.jpg" },
        { "file://localhost/a/%E9.jpg", "/a/\xE9.jpg" },
        { "file://otherhost/share/a.jpg", "//otherhost/share/a.jpg" },
        { "https://example.org/a.jpg", "" },
        { "smb://host/a.jpg", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszAddress);
        EXPECT_EQ(PathOfUrl(QUrl::fromEncoded(c.pszAddress)), c.pszPath);
    }
}

class PathOfShownNameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxpathsXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
    }
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(m_root, error);
    }
    std::string Make(const std::string& strName)
    {
        const fs::path path = m_root / strName;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        return path.string();
    }
    // The name as Qt's file chooser shows it.
    static QString Shown(const std::string& strPath) { return QFile::decodeName(QByteArray::fromStdString(strPath)); }

    fs::path m_root;
};

TEST_F(PathOfShownNameTest, AShownNameFindsTheOneEntryItStandsFor)
{
    const std::string strLatin = Make("latin\xE9.jpg");
    const std::string strDeep = Make("d\xE9j\xE0/sub/n\xFF.jpg");
    const std::string strPlain = Make("plain.jpg");
    const std::string strLine = Make("line\nbreak.jpg");
    for (const std::string& strPath : { strLatin, strDeep, strPlain, strLine }) {
        SCOPED_TRACE(strPath);
        EXPECT_EQ(PathOfShownName(Shown(strPath)), strPath);
    }
    // A new name in a folder whose own name is no UTF-8: the folder found,
    // the name as typed.
    EXPECT_EQ(PathOfShownName(Shown((m_root / "d\xE9j\xE0" / "sub").string()) + QStringLiteral("/new \u00E9.tif")),
        (m_root / "d\xE9j\xE0" / "sub").string() + "/new \xC3\xA9.tif");
}

TEST_F(PathOfShownNameTest, TwoEntriesShownAlikeGiveTheNameAsShownWhichNamesNoFile)
{
    Make("a\xE9.jpg");
    Make("a\xE8.jpg");
    const QString shown = Shown((m_root / "a\xE9.jpg").string());
    EXPECT_EQ(shown, Shown((m_root / "a\xE8.jpg").string()));
    const std::string strPath = PathOfShownName(shown);
    EXPECT_EQ(strPath, QFile::encodeName(shown).toStdString());
    EXPECT_FALSE(fs::exists(strPath));
}

// The file chooser opened where the folder's name is no UTF-8 (a Latin-1
// folder): Qt finds the folder by the text it is given, shown with a
// replacement mark, and what is chosen there is a path in that folder, with
// the proposed name's bytes kept in a name that starts as proposed. A folder
// whose name is text is given as it is.
TEST_F(PathOfShownNameTest, TheChooserOpensAndChoosesInAFolderWhoseNameIsNoUtf8)
{
    const std::string strFolder = (m_root / "\xC9t\xE9 2024").string();
    const std::string strKept = Make("\xC9t\xE9 2024/caf\xE9 1.jpg");
    Make("\xC9t\xE9 2024/plain.jpg");
    QString folderText;
    {
        const CChooserPlace place(strFolder, "caf\xE9 1_HDR");
        folderText = place.FolderText();
        ASSERT_FALSE(folderText.isEmpty());
        EXPECT_TRUE(QFileInfo(folderText).isDir()) << folderText.toStdString();
        EXPECT_TRUE(QFileInfo(folderText + QStringLiteral("/plain.jpg")).isFile())
            << "the chooser lists the folder's files";
        EXPECT_EQ(QFileInfo(folderText).fileName(), Shown("\xC9t\xE9 2024"));
        EXPECT_EQ(place.NameText(), Shown("caf\xE9 1_HDR"));
        const struct {
            const char* pszCase;
            QString chosen;
            std::string strPath;
        } cases[] = {
            { "the name proposed, with an extension", folderText + QStringLiteral("/") + Shown("caf\xE9 1_HDR.jpg"),
                strFolder + "/caf\xE9 1_HDR.jpg" },
            { "a name typed", folderText + QStringLiteral("/Sunset.tif"), strFolder + "/Sunset.tif" },
            { "a file there", folderText + QStringLiteral("/") + Shown("caf\xE9 1.jpg"), strKept },
            { "elsewhere", Shown((m_root / "other.jpg").string()), (m_root / "other.jpg").string() },
        };
        for (const auto& c : cases)
            EXPECT_EQ(place.PathOf(c.chosen), c.strPath) << c.pszCase;
        EXPECT_EQ(place.NameOf(Shown("caf\xE9 1_HDR.tif")), "caf\xE9 1_HDR.tif");
        EXPECT_EQ(place.NameOf(QStringLiteral("Sunset")), "Sunset");

        // A name with a folder opens in that folder.
        const CChooserPlace named(m_root.string(), strFolder + "/caf\xE9 2");
        EXPECT_EQ(QFileInfo(named.FolderText()).fileName(), Shown("\xC9t\xE9 2024"));
        EXPECT_EQ(named.PathOf(named.FolderText() + QStringLiteral("/") + named.NameText() + QStringLiteral(".jpg")),
            strFolder + "/caf\xE9 2.jpg");
    }
    EXPECT_FALSE(QFileInfo::exists(folderText)) << "the way in goes with the chooser";
    EXPECT_TRUE(fs::is_regular_file(strKept));

    const std::string strPlain = (m_root / "Plain \xC3\xA9t\xC3\xA9").string();
    fs::create_directory(strPlain);
    const CChooserPlace plain(strPlain, "");
    EXPECT_EQ(plain.FolderText(), QString::fromUtf8(strPlain.c_str()));
    EXPECT_EQ(plain.PathOf(plain.FolderText() + QStringLiteral("/a.jpg")), strPlain + "/a.jpg");
}

} // namespace
