#include "common/PathStrings.h"

#include "platform/Utf.h"

#include <QFile>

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
