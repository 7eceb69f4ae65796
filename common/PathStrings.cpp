/*
 * Carries file names as their exact bytes through Qt strings, file addresses and the file chooser.
 * PathOfShownName rebuilds a path part by part when the chooser gives back a name whose bytes it
 * altered, matching each part against folder entries by their shown text. CChooserPlace uses this
 * for the chooser's results. When a folder's bytes do not survive Qt's conversion, it hands the
 * chooser a symlink in a private runtime folder that lives as long as the object.
 */
#include "common/PathStrings.h"

#include "platform/RuntimeFolder.h"
#include "platform/Utf.h"

#include <QFile>

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

QString PathToQString(std::string_view path)
{
    return QString::fromStdU16String(Utf8ToUtf16KeepingBytes(path));
}

std::string PathFromQString(const QString& text)
{
    return Utf16ToUtf8KeepingBytes(text.toStdU16String());
}

QStringList PathsToQStrings(const std::vector<std::string>& paths)
{
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(paths.size()));
    for (const std::string& strPath : paths)
        texts.append(PathToQString(strPath));
    return texts;
}

std::vector<std::string> PathsFromQStrings(const QStringList& texts)
{
    std::vector<std::string> paths;
    paths.reserve(static_cast<size_t>(texts.size()));
    for (const QString& text : texts)
        paths.push_back(PathFromQString(text));
    return paths;
}

QUrl UrlOfPath(const std::string& path)
{
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    // Already encoded: Qt keeps each %XX as it is, bytes that are no UTF-8
    // included.
    url.setPath(QString::fromLatin1(QByteArray::fromStdString(path).toPercentEncoding("/")), QUrl::TolerantMode);
    return url;
}

std::string PathOfUrl(const QUrl& url)
{
    if (!url.isLocalFile())
        return std::string();
    std::string strPath = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        strPath = "//" + host.toStdString() + strPath;
    return strPath;
}

namespace {

bool Exists(const std::string& strPath)
{
    struct stat status { };
    // lstat, so a dangling link still counts as existing.
    return ::lstat(strPath.c_str(), &status) == 0;
}

// The entry of the folder shown as name, when exactly one is; else empty.
std::string EntryShownAs(const std::string& strFolder, const QString& name)
{
    const int fd = ::open(strFolder.empty() ? "." : strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    const std::unique_ptr<DIR, int (*)(DIR*)> pDir(::fdopendir(fd), ::closedir);
    if (!pDir) {
        ::close(fd);
        return std::string();
    }
    std::string strFound;
    int nFound = 0;
    while (const dirent* pEntry = ::readdir(pDir.get())) {
        const QByteArray entry(pEntry->d_name);
        if (QFile::decodeName(entry) == name) {
            strFound = entry.toStdString();
            ++nFound;
        }
    }
    // Two entries shown alike, such as names differing only in bytes that both show as a
    // replacement mark, are ambiguous and give empty.
    return nFound == 1 ? strFound : std::string();
}

} // namespace

std::string PathOfShownName(const QString& shown)
{
    const std::string strGiven = QFile::encodeName(shown).toStdString();
    if (strGiven.empty() || Exists(strGiven))
        return strGiven;
    const QStringList parts = shown.split(QLatin1Char('/'));
    std::string strPath;
    // Example: "/a/b" splits into "", "a" and "b"; the empty first part adds nothing, and each
    // later part adds a '/' and then its matched or given bytes.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            strPath += '/';
        const QString& part = parts[i];
        if (part.isEmpty())
            continue;
        const std::string strPart = QFile::encodeName(part).toStdString();
        if (Exists(strPath + strPart)) {
            strPath += strPart;
            continue;
        }
        // Not matched: the part as given (a name to be made, or the one
        // that could not be found).
        const std::string strEntry = EntryShownAs(strPath, part);
        strPath += strEntry.empty() ? strPart : strEntry;
    }
    return strPath;
}

namespace {

// Whether Qt names the path by its own bytes.
bool IsQtName(const std::string& strPath)
{
    // True when decoding and then encoding gives back the same bytes, so that Qt's text of the
    // path names the path itself.
    return QFile::encodeName(QFile::decodeName(QByteArray::fromStdString(strPath))).toStdString() == strPath;
}

} // namespace

CChooserPlace::CChooserPlace(const std::string& strFolder, const std::string& strName)
    : m_strFolder(strFolder)
    , m_strName(strName)
{
    const size_t nSlash = m_strName.rfind('/');
    if (nSlash != std::string::npos) {
        m_strFolder = nSlash == 0 ? std::string("/") : m_strName.substr(0, nSlash);
        m_strName.erase(0, nSlash + 1);
    }
    while (m_strFolder.size() > 1 && m_strFolder.back() == '/')
        m_strFolder.pop_back();
    // With no folder, m_folderText stays empty and the chooser opens where it likes; every early
    // return below has the same effect.
    if (m_strFolder.empty())
        return;
    if (IsQtName(m_strFolder)) {
        m_folderText = QFile::decodeName(QByteArray::fromStdString(m_strFolder));
        return;
    }
    // The link goes to the folder as a path from the root, named as the
    // folder is shown.
    std::string strTarget = m_strFolder;
    if (strTarget.front() != '/') {
        char* pszCurrent = ::getcwd(nullptr, 0);
        if (pszCurrent == nullptr)
            return;
        strTarget = std::string(pszCurrent) + "/" + strTarget;
        std::free(pszCurrent);
    }
    const std::string strLast = strTarget.substr(strTarget.rfind('/') + 1);
    // The encode/decode round trip puts a replacement mark's UTF-8 in place of each non-UTF-8
    // byte, so the link is named as the folder is shown.
    std::string strShown = QFile::encodeName(QFile::decodeName(QByteArray::fromStdString(strLast))).toStdString();
    if (strShown.empty() || strShown == "." || strShown == "..")
        strShown = "folder";
    const std::filesystem::path home = GetUserRuntimeFolder();
    if (home.empty())
        return;
    std::string strTemplate = (home / "chooser-XXXXXX").string();
    if (::mkdtemp(strTemplate.data()) == nullptr)
        return;
    const std::string strLink = strTemplate + "/" + strShown;
    // The link's own path must survive Qt's conversion, or the chooser could not open it either;
    // the empty private folder is removed on failure.
    if (!IsQtName(strLink) || ::symlink(strTarget.c_str(), strLink.c_str()) != 0) {
        ::rmdir(strTemplate.c_str());
        return;
    }
    m_strLinkHome = strTemplate;
    m_strLink = strLink;
    m_folderText = QFile::decodeName(QByteArray::fromStdString(m_strLink));
}

CChooserPlace::~CChooserPlace()
{
    if (m_strLink.empty())
        return;
    ::unlink(m_strLink.c_str());
    ::rmdir(m_strLinkHome.c_str());
}

QString CChooserPlace::TextOf(const std::string& strName)
{
    return QFile::decodeName(QByteArray::fromStdString(strName));
}

std::string CChooserPlace::NameOf(const QString& typed) const
{
    const QString proposed = NameText();
    // When the user only appends to the proposed text, say ".bak", the result is the proposed
    // name's own bytes followed by ".bak", so its non-UTF-8 bytes survive.
    if (!m_strName.empty() && typed.startsWith(proposed))
        return m_strName + QFile::encodeName(typed.mid(proposed.size())).toStdString();
    return QFile::encodeName(typed).toStdString();
}

std::string CChooserPlace::PathOf(const QString& chosen) const
{
    std::string strPath = PathOfShownName(chosen);
    // Checking the next character keeps a sibling such as "f2" from matching the link "f"; the
    // link part is then replaced by m_strFolder's own bytes.
    if (!m_strLink.empty() && strPath.compare(0, m_strLink.size(), m_strLink) == 0
        && (strPath.size() == m_strLink.size() || strPath[m_strLink.size()] == '/'))
        strPath = m_strFolder + strPath.substr(m_strLink.size());
    if (Exists(strPath))
        return strPath;
    // A new file in the folder proposed: its name as NameOf reads it.
    const size_t nSlash = strPath.rfind('/');
    const qsizetype nShownSlash = chosen.lastIndexOf(QLatin1Char('/'));
    // Only a missing file directly in the proposed folder has its last part read through NameOf;
    // any other path is returned as built.
    if (nSlash == std::string::npos || nShownSlash < 0 || strPath.substr(0, nSlash) != m_strFolder)
        return strPath;
    return strPath.substr(0, nSlash + 1) + NameOf(chosen.mid(nShownSlash + 1));
}
