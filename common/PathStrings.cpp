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

namespace {

bool IsPlainInAddress(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~' || c == '/';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string PercentDecoded(const QByteArray& encoded)
{
    std::string bytes;
    bytes.reserve(static_cast<size_t>(encoded.size()));
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '%' && i + 2 < encoded.size()) {
            const int nHigh = HexValue(encoded[i + 1]);
            const int nLow = HexValue(encoded[i + 2]);
            if (nHigh >= 0 && nLow >= 0) {
                bytes.push_back(static_cast<char>(nHigh * 16 + nLow));
                i += 2;
                continue;
            }
        }
        bytes.push_back(c);
    }
    return bytes;
}

} // namespace

QUrl UrlOfPath(const std::string& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray encoded;
    encoded.reserve(static_cast<qsizetype>(path.size()));
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        if (IsPlainInAddress(b)) {
            encoded.append(c);
        } else {
            encoded.append('%');
            encoded.append(kHex[b >> 4]);
            encoded.append(kHex[b & 15]);
        }
    }
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    // Already encoded: Qt keeps each %XX as it is, bytes that are no UTF-8
    // included.
    url.setPath(QString::fromLatin1(encoded), QUrl::TolerantMode);
    return url;
}

std::string PathOfUrl(const QUrl& url)
{
    if (!url.isLocalFile())
        return std::string();
    std::string strPath = PercentDecoded(url.path(QUrl::FullyEncoded).toLatin1());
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
