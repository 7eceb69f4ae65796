#include "common/ProfileStore.h"

#include "image/core/AppServices.h"
#include "platform/AtomicFile.h"
#include "platform/NumberText.h"

#include <QStandardPaths>
#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
// Largest settings file read; anything longer is no settings file.
constexpr off_t kMaxFileBytes = 16 * 1024 * 1024;

enum class EFileRead { Missing, Read, Unreadable };

// The file's bytes through one descriptor. Missing: no file of that name;
// Unreadable: it cannot be opened or read, or is no regular file (errno
// set).
EFileRead ReadWholeFile(const fs::path& file, std::string& strBytes)
{
    strBytes.clear();
    // Non-blocking, so that a FIFO of that name cannot hold the open.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? EFileRead::Missing : EFileRead::Unreadable;
    struct stat st { };
    EFileRead result = EFileRead::Read;
    if (::fstat(fd, &st) != 0) {
        result = EFileRead::Unreadable;
    } else if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        result = EFileRead::Unreadable;
    } else if (st.st_size > kMaxFileBytes) {
        errno = EFBIG;
        result = EFileRead::Unreadable;
    } else {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                result = EFileRead::Unreadable;
                break;
            }
            if (n == 0)
                break;
            strBytes.append(buffer, static_cast<size_t>(n));
            if (strBytes.size() > static_cast<size_t>(kMaxFileBytes)) {
                errno = EFBIG;
                result = EFileRead::Unreadable;
                break;
            }
        }
    }
    const int nError = errno;
    ::close(fd);
    errno = nError;
    return result;
}

bool IsBlank(QChar ch)
{
    return ch == QLatin1Char(' ') || ch == QLatin1Char('\t');
}

QString Trimmed(const QString& str)
{
    qsizetype nBegin = 0;
    qsizetype nEnd = str.size();
    while (nBegin < nEnd && IsBlank(str[nBegin]))
        ++nBegin;
    while (nEnd > nBegin && IsBlank(str[nEnd - 1]))
        --nEnd;
    return str.mid(nBegin, nEnd - nBegin);
}

// The line as text: UTF-8 without control characters other than tabs (DEL
// is written as itself by QSettings); false for anything else.
bool DecodeLine(const std::string& strLine, QString& strText)
{
    for (const char c : strLine) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t')
            return false;
    }
    // A byte order mark inside the file is a character of its line, which
    // no key or header starts with.
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    strText = decoder(QByteArrayView(strLine.data(), static_cast<qsizetype>(strLine.size())));
    return !decoder.hasError();
}

// A key or section name as the file holds it: "\\" for "/", "%XX" and
// "%UXXXX" for UTF-16 units outside letters, digits, "_", "-" and ".".
QString UnescapeKey(const QString& str)
{
    QString strResult;
    qsizetype i = 0;
    while (i < str.size()) {
        const QChar ch = str[i];
        if (ch == QLatin1Char('\\')) {
            strResult += QLatin1Char('/');
            ++i;
            continue;
        }
        if (ch != QLatin1Char('%') || i == str.size() - 1) {
            strResult += ch;
            ++i;
            continue;
        }
        qsizetype nFirst = i + 1;
        qsizetype nDigits = 2;
        if (str[nFirst] == QLatin1Char('U')) {
            ++nFirst;
            nDigits = 4;
        }
        bool bOk = false;
        const ushort nUnit = nFirst + nDigits <= str.size() ? str.mid(nFirst, nDigits).toUShort(&bOk, 16) : 0;
        if (!bOk) {
            strResult += QLatin1Char('%');
            ++i;
            continue;
        }
        strResult += QChar(nUnit);
        i = nFirst + nDigits;
    }
    return strResult;
}

QByteArray EscapeKey(const QString& str)
{
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray result;
    for (const QChar qch : str) {
        const ushort ch = qch.unicode();
        if (ch == '/') {
            result += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'
            || ch == '-' || ch == '.') {
            result += static_cast<char>(ch);
        } else if (ch <= 0xFF) {
            result += '%';
            result += kHex[ch / 16];
            result += kHex[ch % 16];
        } else {
            result += "%U";
            for (int nShift = 12; nShift >= 0; nShift -= 4)
                result += kHex[(ch >> nShift) & 15];
        }
    }
    return result;
}

// The value part of an assignment up to a comment (";" outside quotes).
QString WithoutComment(const QString& str)
{
    bool bQuoted = false;
    for (qsizetype i = 0; i < str.size(); ++i) {
        const QChar ch = str[i];
        if (ch == QLatin1Char('\\'))
            ++i;
        else if (ch == QLatin1Char('"'))
            bQuoted = !bQuoted;
        else if (ch == QLatin1Char(';') && !bQuoted)
            return str.left(i);
    }
    return str;
}

int HexValue(QChar ch)
{
    const ushort u = ch.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// A value as the file holds it: quotes, backslash escapes (C's, "\\xHH..."
// and octal), blanks around it dropped. An unquoted comma makes a list,
// which is no text: false.
bool UnescapeValue(const QString& str, QString& strResult)
{
    strResult.clear();
    bool bList = false;
    bool bQuoted = false;
    bool bValueQuoted = false;
    qsizetype nChopLimit = 0;
    qsizetype i = 0;
    while (i < str.size() && IsBlank(str[i]))
        ++i;
    auto chopTrailing = [&] {
        while (strResult.size() > nChopLimit && IsBlank(strResult.back()))
            strResult.chop(1);
    };
    while (i < str.size()) {
        const QChar ch = str[i];
        if (ch == QLatin1Char('\\')) {
            ++i;
            if (i >= str.size())
                break;
            const QChar esc = str[i++];
            static const char kEscapes[][2]
                = { { 'a', '\a' }, { 'b', '\b' }, { 'f', '\f' }, { 'n', '\n' }, { 'r', '\r' }, { 't', '\t' },
                      { 'v', '\v' }, { '"', '"' }, { '?', '?' }, { '\'', '\'' }, { '\\', '\\' } };
            bool bDone = false;
            for (const auto& e : kEscapes) {
                if (esc == QLatin1Char(e[0])) {
                    strResult += QLatin1Char(e[1]);
                    bDone = true;
                    break;
                }
            }
            if (!bDone && esc == QLatin1Char('x')) {
                uint nUnit = 0;
                while (i < str.size() && HexValue(str[i]) >= 0)
                    nUnit = ((nUnit << 4) | static_cast<uint>(HexValue(str[i++]))) & 0xFFFF;
                strResult += QChar(static_cast<ushort>(nUnit));
            } else if (!bDone && esc >= QLatin1Char('0') && esc <= QLatin1Char('7')) {
                uint nUnit = esc.unicode() - '0';
                while (i < str.size() && str[i] >= QLatin1Char('0') && str[i] <= QLatin1Char('7'))
                    nUnit = ((nUnit << 3) | (str[i++].unicode() - '0')) & 0xFFFF;
                strResult += QChar(static_cast<ushort>(nUnit));
            }
            nChopLimit = strResult.size();
        } else if (ch == QLatin1Char('"')) {
            ++i;
            bValueQuoted = true;
            bQuoted = !bQuoted;
            if (!bQuoted) {
                nChopLimit = strResult.size();
                while (i < str.size() && IsBlank(str[i]))
                    ++i;
            }
        } else if (ch == QLatin1Char(',') && !bQuoted) {
            bList = true;
            ++i;
            if (!bValueQuoted)
                chopTrailing();
            strResult.clear();
            nChopLimit = 0;
            bValueQuoted = false;
            while (i < str.size() && IsBlank(str[i]))
                ++i;
        } else {
            strResult += ch;
            ++i;
            if (bQuoted)
                nChopLimit = strResult.size();
        }
    }
    if (!bValueQuoted)
        chopTrailing();
    if (bList)
        return false;
    // "@@..." stands for a text that starts with "@"; "@Type(...)" for a
    // value of another type.
    if (strResult.startsWith(QLatin1Char('@'))) {
        if (strResult.startsWith(QLatin1String("@@"))) {
            strResult.remove(0, 1);
            return true;
        }
        if (strResult.endsWith(QLatin1Char(')'))) {
            for (const char* pszType :
                { "@ByteArray(", "@String(", "@Variant(", "@DateTime(", "@Rect(", "@Size(", "@Point(", "@Invalid(" }) {
                if (strResult.startsWith(QLatin1String(pszType)))
                    return false;
            }
        }
    }
    return true;
}

// The text as QSettings writes a text value: "@" doubled at the start,
// C escapes for control characters (DEL and beyond as themselves), quotes, backslashes, and quotes around
// a text that holds ";", "," or "=" or starts or ends with a blank.
QByteArray EscapeValue(const std::string& strValue)
{
    QString str = QString::fromStdString(strValue);
    if (str.startsWith(QLatin1Char('@')))
        str.prepend(QLatin1Char('@'));
    QByteArray result;
    QString strRun; // plain characters not yet encoded
    bool bQuotes = false;
    bool bEscapeNextIfDigit = false;
    auto flushRun = [&] {
        result += strRun.toUtf8();
        strRun.clear();
    };
    for (const QChar qch : str) {
        const ushort ch = qch.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            bQuotes = true;
        if (bEscapeNextIfDigit && HexValue(qch) >= 0) {
            result += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        bEscapeNextIfDigit = false;
        static const char kEscapes[][2] = { { '\a', 'a' }, { '\b', 'b' }, { '\f', 'f' }, { '\n', 'n' }, { '\r', 'r' },
            { '\t', 't' }, { '\v', 'v' }, { '"', '"' }, { '\\', '\\' } };
        const auto* pEscape = std::find_if(
            std::begin(kEscapes), std::end(kEscapes), [ch](const char(&e)[2]) { return ch == ushort(e[0]); });
        if (pEscape != std::end(kEscapes)) {
            flushRun();
            result += '\\';
            result += (*pEscape)[1];
        } else if (ch <= 0x1F) {
            flushRun();
            result += ch == 0 ? QByteArray("\\0") : "\\x" + QByteArray::number(ch, 16);
            bEscapeNextIfDigit = true;
        } else {
            strRun += qch;
        }
    }
    flushRun();
    if (bQuotes || result.startsWith(' ') || result.endsWith(' ')) {
        result.prepend('"');
        result.append('"');
    }
    return result;
}

// Moves the file to the name without replacing anything there; false with
// errno EEXIST when the name is taken.
bool MoveNoReplace(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // A file system without the exclusive rename: a second link fails on a
    // taken name just the same.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    if (::unlink(from.c_str()) != 0) {
        const int nError = errno;
        ::unlink(to.c_str());
        errno = nError;
        return false;
    }
    return true;
}

using SectionList = CSettingsProfileStore::Sections;

// A value's path as QSettings keeps it: section and entry joined by "/",
// repeated slashes as one and none at either end, split at its first "/"
// into the section the file shows it under ("" for none) and the key.
std::pair<std::string, std::string> SplitPath(const std::string& strSection, const std::string& strEntry)
{
    std::string strPath;
    for (const std::string* pPart : { &strSection, &strEntry }) {
        for (const char c : *pPart) {
            if (c == '/' && (strPath.empty() || strPath.back() == '/'))
                continue;
            strPath += c;
        }
        if (!strPath.empty() && strPath.back() != '/')
            strPath += '/';
    }
    if (!strPath.empty())
        strPath.pop_back();
    const size_t nSlash = strPath.find('/');
    if (nSlash == std::string::npos)
        return { std::string(), strPath };
    return { strPath.substr(0, nSlash), strPath.substr(nSlash + 1) };
}

void PutEntry(
    SectionList& sections, const std::pair<std::string, std::string>& path, CSettingsProfileStore::SEntry entry)
{
    entry.strKey = path.second;
    sections.Put(path.first, std::move(entry));
}

bool IsGeneral(const QString& str)
{
    return str.compare(QLatin1String("general"), Qt::CaseInsensitive) == 0;
}

} // namespace

const CSettingsProfileStore::SEntry* CSettingsProfileStore::SSection::Find(const std::string& strKey) const
{
    const auto it = places.find(strKey);
    return it != places.end() ? &entries[it->second] : nullptr;
}

void CSettingsProfileStore::SSection::Put(SEntry entry)
{
    const auto [it, bAdded] = places.emplace(entry.strKey, entries.size());
    if (bAdded)
        entries.push_back(std::move(entry));
    else
        entries[it->second] = std::move(entry);
}

const CSettingsProfileStore::SSection* CSettingsProfileStore::Sections::Find(const std::string& strName) const
{
    const auto it = m_places.find(strName);
    return it != m_places.end() ? &m_list[it->second] : nullptr;
}

CSettingsProfileStore::SSection& CSettingsProfileStore::Sections::Of(const std::string& strName)
{
    const auto [it, bAdded] = m_places.emplace(strName, m_list.size());
    if (bAdded)
        m_list.push_back(SSection { strName, {}, {} });
    return m_list[it->second];
}

const CSettingsProfileStore::SEntry* CSettingsProfileStore::Sections::FindEntry(
    const std::string& strSection, const std::string& strKey) const
{
    const SSection* pSection = Find(strSection);
    return pSection != nullptr ? pSection->Find(strKey) : nullptr;
}

bool ParseProfileText(const std::string& strBytes, CSettingsProfileStore::Sections& sections)
{
    sections.clear();
    size_t nPos = strBytes.compare(0, 3, kUtf8Mark) == 0 ? 3 : 0;
    bool bDamaged = false;
    bool bAssignment = false;
    // The section the next assignments belong to ("" before any header and
    // under "[General]"); false under a damaged header.
    std::string strSection;
    bool bInSection = true;
    while (nPos < strBytes.size()) {
        // "\n", "\r\n" and a lone "\r" end a line alike.
        size_t nEnd = strBytes.find_first_of("\r\n", nPos);
        if (nEnd == std::string::npos)
            nEnd = strBytes.size();
        const std::string strLine = strBytes.substr(nPos, nEnd - nPos);
        nPos = nEnd + 1;
        // A damaged line that looks like a section header takes the
        // assignments under it along: they belong to no known section.
        const bool bHeaderLike = strLine.find('[') != std::string::npos && strLine.find('=') == std::string::npos;
        QString strText;
        if (!DecodeLine(strLine, strText)) {
            bDamaged = true;
            if (bHeaderLike)
                bInSection = false;
            continue;
        }
        const QString strTrimmed = Trimmed(strText);
        if (strTrimmed.isEmpty() || strTrimmed.startsWith(QLatin1Char(';')) || strTrimmed.startsWith(QLatin1Char('#')))
            continue;
        if (strTrimmed.startsWith(QLatin1Char('['))) {
            bInSection = false;
            if (!strTrimmed.endsWith(QLatin1Char(']')) || strTrimmed.size() < 3) {
                bDamaged = true;
                continue;
            }
            const QString strName = Trimmed(strTrimmed.mid(1, strTrimmed.size() - 2));
            // "[General]" holds the values outside any section; the section
            // of that name is written "[%General]".
            if (IsGeneral(strName))
                strSection.clear();
            else if (strName.startsWith(QLatin1Char('%')) && IsGeneral(strName.mid(1)))
                strSection = strName.mid(1).toStdString();
            else
                strSection = UnescapeKey(strName).toStdString();
            bInSection = true;
            continue;
        }
        const qsizetype nEquals = strTrimmed.indexOf(QLatin1Char('='));
        const QString strKey = nEquals > 0 ? Trimmed(strTrimmed.left(nEquals)) : QString();
        if (strKey.isEmpty()) {
            bDamaged = true;
            if (bHeaderLike)
                bInSection = false;
            continue;
        }
        if (!bInSection)
            continue;
        bAssignment = true;
        CSettingsProfileStore::SEntry entry;
        const QString strRaw = WithoutComment(strTrimmed.mid(nEquals + 1));
        QString strValue;
        entry.bText = UnescapeValue(strRaw, strValue);
        // A value of another type is kept as the file holds it.
        entry.strValue = (entry.bText ? strValue : Trimmed(strRaw)).toStdString();
        const auto path = SplitPath(strSection, UnescapeKey(strKey).toStdString());
        if (!path.second.empty())
            PutEntry(sections, path, std::move(entry));
    }
    return !bDamaged || bAssignment;
}

std::string FormatProfileText(const CSettingsProfileStore::Sections& sections)
{
    QByteArray text;
    auto format = [&](const CSettingsProfileStore::SSection& section) {
        if (section.entries.empty())
            return;
        if (!text.isEmpty())
            text += '\n';
        const QString strName = QString::fromStdString(section.strName);
        if (strName.isEmpty())
            text += "[General]\n";
        else if (IsGeneral(strName))
            text += "[%" + strName.toUtf8() + "]\n";
        else
            text += '[' + EscapeKey(strName) + "]\n";
        for (const CSettingsProfileStore::SEntry& entry : section.entries) {
            text += EscapeKey(QString::fromStdString(entry.strKey));
            text += '=';
            text += entry.bText ? EscapeValue(entry.strValue) : QByteArray::fromStdString(entry.strValue);
            text += '\n';
        }
    };
    // The values outside any section come first, as QSettings writes them.
    for (const CSettingsProfileStore::SSection& section : sections)
        if (section.strName.empty())
            format(section);
    for (const CSettingsProfileStore::SSection& section : sections)
        if (!section.strName.empty())
            format(section);
    return text.toStdString();
}

bool ParseProfileInt(const std::string& strText, int32_t& nValue)
{
    size_t i = 0;
    const size_t n = strText.size();
    auto isBlank = [](char ch) { return ch == ' ' || ch == '\t'; };
    while (i < n && isBlank(strText[i]))
        ++i;
    bool bNegative = false;
    if (i < n && (strText[i] == '-' || strText[i] == '+'))
        bNegative = strText[i++] == '-';
    const size_t nFirstDigit = i;
    int64_t nMagnitude = 0;
    for (; i < n && std::isdigit(static_cast<unsigned char>(strText[i])); ++i) {
        nMagnitude = nMagnitude * 10 + (strText[i] - '0');
        if (nMagnitude > int64_t { std::numeric_limits<int32_t>::max() } + 1)
            return false;
    }
    if (i == nFirstDigit)
        return false;
    while (i < n && isBlank(strText[i]))
        ++i;
    if (i != n)
        return false;
    const int64_t nSigned = bNegative ? -nMagnitude : nMagnitude;
    if (nSigned > std::numeric_limits<int32_t>::max() || nSigned < std::numeric_limits<int32_t>::min())
        return false;
    nValue = static_cast<int32_t>(nSigned);
    return true;
}

bool ResolveSettingsFile(const fs::path& file, fs::path& resolved)
{
    fs::path current = file;
    // As many links as the system itself follows in one name.
    for (int nLinks = 0; nLinks <= 40; ++nLinks) {
        struct stat st { };
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            resolved = current;
            return true;
        }
        std::string strTarget(static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 256, '\0');
        const ssize_t n = ::readlink(current.c_str(), strTarget.data(), strTarget.size());
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) >= strTarget.size()) {
            // Changed while it was read: it is read again.
            continue;
        }
        strTarget.resize(static_cast<size_t>(n));
        const fs::path target(strTarget);
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    errno = ELOOP;
    return false;
}

namespace {

constexpr int kLockPollUs = 2000;
// Most lock files of other users that one write removes (a copy that
// takes the lock file alone may make it anew after each).
constexpr int kMaxLeftLocksRemoved = 64;

// The lock file opened: for writing when this user may, else read-only
// (a lock another user's copy made; a read-only descriptor takes it just
// the same). -1 with errno EACCES when it cannot be opened either way or
// cannot be made in the folder.
int OpenLockFile(const fs::path& path)
{
    // Never through a link: a link planted there leads to no file of
    // anyone's that this would lock or remove.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd >= 0 || errno != EACCES)
        return fd;
    const int fdRead = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fdRead < 0 && errno == ENOENT)
        errno = EACCES;
    return fdRead;
}

// The device the system's table of locks names the files of the open
// folder's file system by: the one its mount shows. A file's own device
// number can differ from it (a btrfs subvolume has one of its own). 0 when
// it cannot be told.
dev_t LockTableDevice(int dirFd)
{
    std::string strInfo;
    if (ReadWholeFile("/proc/self/fdinfo/" + std::to_string(dirFd), strInfo) != EFileRead::Read)
        return 0;
    const size_t nAt = strInfo.find("mnt_id:");
    if (nAt == std::string::npos)
        return 0;
    // "mnt_id:\t27\n": the number between the blanks and the line's end.
    std::string_view field = std::string_view(strInfo).substr(nAt + 7);
    field = field.substr(0, field.find('\n'));
    const size_t nFirst = field.find_first_not_of(" \t");
    long nMount = -1;
    if (nFirst == std::string_view::npos || !ReadNumber(field.substr(nFirst), nMount))
        return 0;
    std::string strMounts;
    if (ReadWholeFile("/proc/self/mountinfo", strMounts) != EFileRead::Read)
        return 0;
    size_t nLine = 0;
    while (nLine < strMounts.size()) {
        size_t nEnd = strMounts.find('\n', nLine);
        if (nEnd == std::string::npos)
            nEnd = strMounts.size();
        long nId = -1;
        long nParent = -1;
        unsigned nMajor = 0;
        unsigned nMinor = 0;
        const std::string strLine = strMounts.substr(nLine, nEnd - nLine);
        if (std::sscanf(strLine.c_str(), "%ld %ld %u:%u", &nId, &nParent, &nMajor, &nMinor) == 4 && nId == nMount)
            return makedev(nMajor, nMinor);
        nLine = nEnd + 1;
    }
    return 0;
}

// Whether any process holds a lock on the file of that identity in the
// open folder, as the system's table of locks shows; false when the table
// cannot be read.
bool IsFileLocked(const struct stat& st, int dirFd)
{
    std::string strTable;
    if (ReadWholeFile("/proc/locks", strTable) != EFileRead::Read)
        return false;
    const dev_t mountDevice = LockTableDevice(dirFd);
    for (const dev_t device : { st.st_dev, mountDevice }) {
        if (device == 0)
            continue;
        char szId[64];
        std::snprintf(szId, sizeof szId, " %02x:%02x:%llu ", major(device), minor(device),
            static_cast<unsigned long long>(st.st_ino));
        if (strTable.find(szId) != std::string::npos)
            return true;
    }
    return false;
}

// The lock that one write of a settings file holds across its re-read,
// merge and rename. Two locks, taken in this order:
// - an exclusive flock on the folder the file is in, opened read-only:
//   every copy, of any user, that may write the file can open its folder,
//   and the system lets go of the lock when its holder ends, however it
//   ends, so that it never goes stale and is never removed;
// - an exclusive flock on ".<name>.vxlock" beside the file, which copies
//   that know no other lock take alone: made by the holder and removed
//   before it lets go, so that the folder keeps no trace of it. A waiter
//   that gets the lock of a file already removed takes the one of that
//   name now. One that another user's copy left and this user cannot open
//   at all is waited for while a process holds it and removed once none
//   does; copies holding the folder's lock are the only ones that remove
//   it, so none removes a lock another has just made.
// Where the folder cannot be locked (it cannot be read, or its file system
// cannot lock a folder), the lock file alone keeps the writes apart, and
// one that cannot be opened fails the write rather than being removed.
class CSettingsFileLock {
public:
    CSettingsFileLock() = default;
    CSettingsFileLock(const CSettingsFileLock&) = delete;
    CSettingsFileLock& operator=(const CSettingsFileLock&) = delete;
    ~CSettingsFileLock()
    {
        if (m_fd >= 0) {
            ::unlink(m_path.c_str());
            ::close(m_fd);
        }
        if (m_dirFd >= 0)
            ::close(m_dirFd);
    }

    static fs::path LockFileOf(const fs::path& file)
    {
        return file.parent_path() / ("." + file.filename().string() + ".vxlock");
    }

    // False, with errno set, when it could not be made or was held longer
    // than nWaitMs (EWOULDBLOCK).
    bool Acquire(const fs::path& file, int nWaitMs)
    {
        m_path = LockFileOf(file);
        // The wait ends by the clock, however long each poll's sleep took.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nWaitMs);
        // A moment's wait while time is left; false once it has run out.
        auto waitMore = [&] {
            if (nWaitMs <= 0 || std::chrono::steady_clock::now() >= deadline)
                return false;
            ::usleep(kLockPollUs);
            return true;
        };
        const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
        m_dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
        while (m_dirFd >= 0 && ::flock(m_dirFd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR || (errno == EWOULDBLOCK && waitMore()))
                continue;
            if (errno == EWOULDBLOCK)
                return Fail(EWOULDBLOCK);
            ::close(m_dirFd);
            m_dirFd = -1;
        }
        int nLeftLocksRemoved = 0;
        for (;;) {
            const int fd = OpenLockFile(m_path);
            if (fd < 0 && errno == EACCES && m_dirFd >= 0 && nLeftLocksRemoved < kMaxLeftLocksRemoved) {
                // Another user's lock this user cannot open at all. The
                // name goes (never what a link leads to: unlink removes
                // the name itself); the next round makes this copy's own.
                struct stat st { };
                if (::lstat(m_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                    if (IsFileLocked(st, m_dirFd)) {
                        if (waitMore())
                            continue;
                        return Fail(EWOULDBLOCK);
                    }
                    if (::unlink(m_path.c_str()) == 0 || errno == ENOENT) {
                        ++nLeftLocksRemoved;
                        continue;
                    }
                }
                errno = EACCES;
            }
            if (fd < 0)
                return Fail(errno);
            struct stat st { };
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                ::close(fd);
                return Fail(EINVAL);
            }
            while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                if (errno == EINTR || (errno == EWOULDBLOCK && waitMore()))
                    continue;
                const int nError = errno;
                ::close(fd);
                return Fail(nError);
            }
            struct stat named { };
            if (::lstat(m_path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
                m_fd = fd;
                return true;
            }
            ::close(fd);
        }
    }

private:
    // Lets go of the folder; false with errno nError.
    bool Fail(int nError)
    {
        if (m_dirFd >= 0)
            ::close(m_dirFd);
        m_dirFd = -1;
        errno = nError;
        return false;
    }

    fs::path m_path;
    int m_fd = -1;
    int m_dirFd = -1;
};

// Numbered keys in their numbers' order ("File2" before "File10").
bool SlotBefore(const std::string& strA, const std::string& strB)
{
    return strA.size() != strB.size() ? strA.size() < strB.size() : strA < strB;
}

// A list's items: its entries' values in their keys' order, the empty
// ones left out.
std::vector<std::string> ListOf(const std::map<std::string, std::string>& values)
{
    std::vector<std::pair<std::string, std::string>> ordered(values.begin(), values.end());
    std::stable_sort(
        ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return SlotBefore(a.first, b.first); });
    std::vector<std::string> items;
    for (const auto& slot : ordered)
        if (!slot.second.empty())
            items.push_back(slot.second);
    return items;
}

// The list as this program has it (own), without what the other copies
// removed since base (in base, not in theirs), with what they added (in
// theirs, not in base) each put before the item it comes before in theirs
// (at the end when none follows). What this program added, removed and
// moved stays so. Linear in the items: each is looked up in sets, and each
// addition is hung before the one item it precedes.
std::vector<std::string> MergeListItems(
    const std::vector<std::string>& base, const std::vector<std::string>& own, const std::vector<std::string>& theirs)
{
    const std::unordered_set<std::string_view> inBase(base.begin(), base.end());
    const std::unordered_set<std::string_view> inTheirs(theirs.begin(), theirs.end());
    std::vector<std::string_view> kept;
    std::unordered_set<std::string_view> inMerged;
    for (const std::string& str : own)
        if ((inBase.count(str) == 0 || inTheirs.count(str) != 0) && inMerged.insert(str).second)
            kept.emplace_back(str);
    // From the end: each addition goes right before the nearest item after
    // it in theirs that the merged list holds (an addition placed already,
    // or one of this program's), or at the end. What goes right before an
    // item is kept as a chain from it: an item that gets a second one (it
    // is in theirs twice) has it put between the first and itself.
    std::unordered_map<std::string_view, std::string_view> before;
    std::vector<std::string_view> atEnd;
    std::optional<std::string_view> next;
    for (size_t i = theirs.size(); i-- > 0;) {
        const std::string_view str = theirs[i];
        if (inMerged.count(str) != 0) {
            next = str;
            continue;
        }
        if (inBase.count(str) != 0)
            continue;
        if (!next) {
            atEnd.push_back(str);
        } else if (const auto [it, bAdded] = before.emplace(*next, str); !bAdded) {
            before.emplace(str, it->second);
            it->second = str;
        }
        inMerged.insert(str);
        next = str;
    }
    std::vector<std::string> merged;
    merged.reserve(inMerged.size());
    std::vector<std::string_view> chain;
    auto put = [&](std::string_view str) {
        // The additions hung before it, the farthest first.
        chain.clear();
        for (auto it = before.find(str); it != before.end(); it = before.find(it->second))
            chain.push_back(it->second);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            merged.emplace_back(*it);
        merged.emplace_back(str);
    };
    for (const std::string_view str : kept)
        put(str);
    // The additions at the end came in theirs' order from its end.
    for (auto it = atEnd.rbegin(); it != atEnd.rend(); ++it)
        put(*it);
    return merged;
}

} // namespace

std::unique_ptr<CSettingsProfileStore> CSettingsProfileStore::OpenProfile(const std::string& strProfile)
{
    const QString strConfig = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return OpenFile(fs::path(strConfig.toStdString()) / kProfileOrganization / (strProfile + ".ini"));
}

std::unique_ptr<CSettingsProfileStore> CSettingsProfileStore::OpenFile(const fs::path& file)
{
    return std::unique_ptr<CSettingsProfileStore>(new CSettingsProfileStore(file));
}

CSettingsProfileStore::CSettingsProfileStore(fs::path file)
    : m_file(std::move(file))
{
    std::string strBytes;
    switch (ReadWholeFile(m_file, strBytes)) {
    case EFileRead::Missing:
        break;
    case EFileRead::Read:
        m_bReadable = ParseProfileText(strBytes, m_sections);
        if (!m_bReadable)
            m_sections.clear();
        break;
    case EFileRead::Unreadable:
        m_bReadable = false;
        break;
    }
    for (const SSection& section : m_sections)
        for (const SEntry& entry : section.entries)
            if (entry.bText)
                m_known[{ section.strName, entry.strKey }] = entry.strValue;
}

CSettingsProfileStore::~CSettingsProfileStore()
{
    SetFlushEndHandler({});
    Flush();
}

const CSettingsProfileStore::SEntry* CSettingsProfileStore::Find(const Path& path) const
{
    return m_sections.FindEntry(path.first, path.second);
}

void CSettingsProfileStore::Known(const Path& path, const std::string& strValue, bool bInFile)
{
    if (!bInFile) {
        m_known.emplace(path, strValue);
        return;
    }
    // What this program now shows: the value written back later compares
    // with it, so that setting it back to an earlier value is a change.
    m_known[path] = strValue;
    m_defaulted.erase(path);
}

int32_t CSettingsProfileStore::GetProfileInt(
    const std::string& strSection, const std::string& strEntry, int32_t nDefault)
{
    const Path path = SplitPath(strSection, strEntry);
    const SEntry* pEntry = Find(path);
    int32_t n = 0;
    const int32_t nValue = pEntry != nullptr && pEntry->bText && ParseProfileInt(pEntry->strValue, n) ? n : nDefault;
    if (pEntry == nullptr && m_known.count(path) == 0)
        m_defaulted.insert(path);
    Known(path, std::to_string(nValue), pEntry != nullptr);
    return nValue;
}

std::string CSettingsProfileStore::GetProfileString(
    const std::string& strSection, const std::string& strEntry, const std::string& strDefault)
{
    const Path path = SplitPath(strSection, strEntry);
    const SEntry* pEntry = Find(path);
    std::string strValue = pEntry != nullptr && pEntry->bText ? pEntry->strValue : strDefault;
    if (pEntry == nullptr && m_known.count(path) == 0)
        m_defaulted.insert(path);
    Known(path, strValue, pEntry != nullptr);
    return strValue;
}

void CSettingsProfileStore::Put(const std::string& strSection, const std::string& strEntry, const std::string& strValue)
{
    const Path path = SplitPath(strSection, strEntry);
    if (path.second.empty())
        return;
    // The text a value is read back as: what the file can hold of it.
    const std::string strStored = QString::fromStdString(strValue).toStdString();
    PutEntry(m_sections, path, SEntry { path.second, strStored, true });
    auto itKnown = m_known.find(path);
    if (itKnown != m_known.end() && itKnown->second == strStored) {
        if (m_defaulted.count(path) != 0)
            m_fills[path] = strStored;
        return;
    }
    m_defaulted.erase(path);
    m_fills.erase(path);
    // A list's first change since it was last written keeps the list as
    // this program held it before, which the merge tells its changes by.
    if (m_wholeSections.count(path.first) != 0 && m_changedSections.insert(path.first).second) {
        std::map<std::string, std::string>& base = m_listBases[path.first];
        base.clear();
        for (auto it = m_known.lower_bound({ path.first, std::string() });
             it != m_known.end() && it->first.first == path.first; ++it)
            base[it->first.second] = it->second;
    }
    m_known[path] = strStored;
    m_pending.push_back({ path.first, path.second, strStored });
    if (m_pfnChanged)
        m_pfnChanged();
}

void CSettingsProfileStore::WriteProfileInt(const std::string& strSection, const std::string& strEntry, int32_t nValue)
{
    Put(strSection, strEntry, std::to_string(nValue));
}

void CSettingsProfileStore::WriteProfileString(
    const std::string& strSection, const std::string& strEntry, const std::string& strValue)
{
    Put(strSection, strEntry, strValue);
}

void CSettingsProfileStore::KeepSectionWhole(const std::string& strSection)
{
    m_wholeSections.insert(SplitPath(strSection, "-").first);
}

namespace {

// Moves an unreadable settings file aside (see KeepUnreadableFile); the
// reason in strError when that failed.
bool KeepUnreadable(const fs::path& settingsFile, fs::path& kept, std::string& strError)
{
    kept.clear();
    fs::path file;
    if (!ResolveSettingsFile(settingsFile, file)) {
        strError = FormatSystemError(errno);
        return false;
    }
    std::string strBytes;
    struct stat st { };
    if (ReadWholeFile(file, strBytes) == EFileRead::Read) {
        CSettingsProfileStore::Sections sections;
        if (ParseProfileText(strBytes, sections))
            return false;
    } else if (::lstat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        // Missing, or a folder: nothing a settings file could be kept of.
        return false;
    }
    for (int n = 1; n < 1000; ++n) {
        fs::path candidate = file;
        candidate += n == 1 ? std::string(".unreadable") : ".unreadable-" + std::to_string(n);
        if (MoveNoReplace(file, candidate)) {
            kept = candidate;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    strError = FormatSystemError(errno);
    return false;
}

} // namespace

bool CSettingsProfileStore::KeepUnreadableFile(fs::path& kept)
{
    m_strError.clear();
    return KeepUnreadable(m_file, kept, m_strError);
}

void CSettingsProfileStore::MergeList(
    const std::string& strSection, const ListSlots& base, const ListSlots& own, Sections& sections)
{
    // A file without the list: nobody else changed it.
    const SSection* pFile = sections.Find(strSection);
    ListSlots theirs = pFile != nullptr ? ListSlots() : base;
    if (pFile != nullptr)
        for (const SEntry& entry : pFile->entries)
            if (entry.bText)
                theirs[entry.strKey] = entry.strValue;
    std::vector<std::string> keys;
    for (const ListSlots* pSlots : { &own, static_cast<const ListSlots*>(&theirs) })
        for (const auto& slot : *pSlots)
            keys.push_back(slot.first);
    std::sort(keys.begin(), keys.end(), SlotBefore);
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<std::string> merged = MergeListItems(ListOf(base), ListOf(own), ListOf(theirs));
    merged.resize(std::max(merged.size(), keys.size()));
    for (size_t i = 0; i < keys.size(); ++i)
        PutEntry(sections, { strSection, keys[i] }, SEntry { keys[i], merged[i], true });
}

struct CSettingsProfileStore::SFlight {
    SFlushJob job;
    // What an earlier write replaced, freed on the thread.
    Sections retired;
    std::thread thread;
    // Set by the thread when it ended, with its result.
    std::mutex mutex;
    bool bEnded = false;
    SFlushResult result;
};

bool CSettingsProfileStore::Flush()
{
    FinishFlush();
    return Write(m_bLockWaitRanOut ? 0 : kLockWaitMs);
}

bool CSettingsProfileStore::TryFlush()
{
    if (m_pFlight != nullptr) {
        std::lock_guard<std::mutex> lock(m_pFlight->mutex);
        if (!m_pFlight->bEnded) {
            // This program's own write holds the lock: the changes wait
            // for the next flush, as they would for another copy's.
            m_bLockHeld = true;
            return false;
        }
    }
    FinishFlush();
    return Write(0);
}

void CSettingsProfileStore::SetFlushEndHandler(std::function<void()> pfnEnded)
{
    std::lock_guard<std::mutex> lock(m_endMutex);
    m_pfnEnded = std::move(pfnEnded);
}

bool CSettingsProfileStore::StartFlush()
{
    if (m_pFlight != nullptr)
        return false;
    auto pFlight = std::make_unique<SFlight>();
    if (!TakeJob(kBackgroundLockWaitMs, pFlight->job))
        return false;
    pFlight->job.bBackground = true;
    pFlight->retired = std::move(m_retired);
    m_retired.clear();
    SFlight* p = pFlight.get();
    try {
        p->thread = std::thread([this, p] {
            p->retired.clear();
            SFlushResult result = WriteJob(p->job);
            {
                std::lock_guard<std::mutex> lock(p->mutex);
                p->result = std::move(result);
                p->bEnded = true;
            }
            std::lock_guard<std::mutex> lock(m_endMutex);
            if (m_pfnEnded)
                m_pfnEnded();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the changes are given back for a write on
        // the caller's thread.
        m_retired = std::move(p->retired);
        EndJob(std::move(p->job), {});
        return false;
    }
    m_pFlight = std::move(pFlight);
    return true;
}

bool CSettingsProfileStore::HasFlushEnded() const
{
    if (m_pFlight == nullptr)
        return true;
    std::lock_guard<std::mutex> lock(m_pFlight->mutex);
    return m_pFlight->bEnded;
}

bool CSettingsProfileStore::FinishFlush()
{
    if (m_pFlight == nullptr)
        return true;
    std::unique_ptr<SFlight> pFlight = std::move(m_pFlight);
    pFlight->thread.join();
    return EndJob(std::move(pFlight->job), std::move(pFlight->result));
}

bool CSettingsProfileStore::Write(int nWaitMs)
{
    SFlushJob job;
    if (!TakeJob(nWaitMs, job)) {
        m_bLockHeld = false;
        return true;
    }
    SFlushResult result = WriteJob(job);
    return EndJob(std::move(job), std::move(result));
}

bool CSettingsProfileStore::TakeJob(int nWaitMs, SFlushJob& job)
{
    if (m_pending.empty() && m_fills.empty())
        return false;
    job.file = m_file;
    job.nWaitMs = nWaitMs;
    job.pending = std::move(m_pending);
    job.fills = std::move(m_fills);
    job.listBases = std::move(m_listBases);
    for (const std::string& strName : m_changedSections) {
        ListSlots& own = job.listOwn[strName];
        for (auto it = m_known.lower_bound({ strName, std::string() });
             it != m_known.end() && it->first.first == strName; ++it)
            own[it->first.second] = it->second;
        job.listBases.try_emplace(strName);
    }
    m_pending.clear();
    m_fills.clear();
    m_listBases.clear();
    m_changedSections.clear();
    return true;
}

bool CSettingsProfileStore::EndJob(SFlushJob&& job, SFlushResult&& result)
{
    m_bLockHeld = result.bLockHeld;
    m_strError = std::move(result.strError);
    if (result.bLockHeld)
        m_bLockWaitRanOut = m_bLockWaitRanOut || (job.nWaitMs > 0 && !job.bBackground);
    else if (result.bLockTaken)
        m_bLockWaitRanOut = false;
    if (!result.bWritten) {
        // Given back, before the changes made since, which stay over them.
        job.pending.insert(
            job.pending.end(), std::make_move_iterator(m_pending.begin()), std::make_move_iterator(m_pending.end()));
        m_pending = std::move(job.pending);
        m_fills.merge(job.fills);
        for (auto& [strName, base] : job.listBases) {
            m_changedSections.insert(strName);
            m_listBases.insert_or_assign(strName, std::move(base));
        }
        return false;
    }
    // What the file holds now, with what changed since over it. What it
    // replaces goes with the next background write: freeing a big file's
    // entries is no work for the window thread.
    std::swap(m_sections, result.sections);
    if (job.bBackground)
        std::swap(m_retired, result.sections);
    for (const auto& write : m_pending)
        PutEntry(m_sections, { write[0], write[1] }, SEntry { write[1], write[2], true });
    for (const auto& [path, strValue] : m_fills)
        if (m_sections.FindEntry(path.first, path.second) == nullptr)
            PutEntry(m_sections, path, SEntry { path.second, strValue, true });
    for (const auto& fill : job.fills)
        m_defaulted.erase(fill.first);
    m_bReadable = true;
    return true;
}

CSettingsProfileStore::SFlushResult CSettingsProfileStore::WriteJob(const SFlushJob& job)
{
    SFlushResult result;
    fs::path file;
    if (!ResolveSettingsFile(job.file, file)) {
        result.strError = FormatSystemError(errno);
        return result;
    }
    std::error_code error;
    if (file.has_parent_path())
        fs::create_directories(file.parent_path(), error);
    // Held across the re-read, the merge and the rename, so that another
    // copy's write in between is neither lost nor mixed into this one.
    CSettingsFileLock lock;
    if (!lock.Acquire(file, job.nWaitMs)) {
        if (errno != EWOULDBLOCK) {
            result.strError = FormatSystemError(errno);
            return result;
        }
        // Another copy is stopped, hung or slow in the middle of its write:
        // the changes wait for a later flush.
        result.bLockHeld = true;
        result.strError = "another copy of the program holds the lock \"" + CSettingsFileLock::LockFileOf(file).string()
            + "\" of \"" + file.string() + "\"";
        return result;
    }
    result.bLockTaken = true;
    Sections& sections = result.sections;
    std::string strBytes;
    const EFileRead read = ReadWholeFile(file, strBytes);
    bool bKeep = read == EFileRead::Unreadable;
    if (read == EFileRead::Read && !ParseProfileText(strBytes, sections)) {
        sections.clear();
        bKeep = true;
    }
    if (bKeep) {
        // Never written over: what could not be read is kept beside it.
        const int nReadError = errno;
        fs::path kept;
        if (!KeepUnreadable(job.file, kept, result.strError)) {
            if (result.strError.empty())
                result.strError = FormatSystemError(read == EFileRead::Unreadable ? nReadError : EEXIST);
            return result;
        }
    }
    // A settings file the user made read-only is left as it is.
    if (read == EFileRead::Read && !bKeep && ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) {
        result.strError = FormatSystemError(errno);
        return result;
    }
    // A list this program changed goes in by what it added and removed;
    // its entries' own writes are in that.
    for (const auto& [strName, own] : job.listOwn) {
        const auto itBase = job.listBases.find(strName);
        MergeList(strName, itBase != job.listBases.end() ? itBase->second : ListSlots(), own, sections);
    }
    for (const auto& write : job.pending)
        if (job.listOwn.count(write[0]) == 0)
            PutEntry(sections, { write[0], write[1] }, SEntry { write[1], write[2], true });
    for (const auto& [path, strValue] : job.fills) {
        if (sections.FindEntry(path.first, path.second) == nullptr)
            PutEntry(sections, path, SEntry { path.second, strValue, true });
    }
    const std::string strText = FormatProfileText(sections);
    if (!WriteFileAtomically(file, strText.data(), strText.size())) {
        result.strError = FormatSystemError(errno);
        return result;
    }
    result.bWritten = true;
    return result;
}

std::string KeepUnreadableSettings(IProfileStore& store)
{
    const std::string strFile = "The settings file \"" + store.GetFileName().string() + "\" could not be read";
    fs::path kept;
    if (store.KeepUnreadableFile(kept))
        return strFile + ". It was kept as \"" + kept.string() + "\", and the settings start from their defaults.";
    // Nothing to keep gives no reason; a move that failed gives one.
    const std::string strReason = store.GetErrorText();
    if (strReason.empty())
        return std::string();
    return strFile + " and could not be kept under another name (" + strReason
        + "). The settings start from their defaults and will not be saved.";
}

std::string SettingsNotSavedText(const IProfileStore& store)
{
    std::string strText = "The settings could not be saved in \"" + store.GetFileName().string() + "\"";
    const std::string strReason = store.GetErrorText();
    return strText + (strReason.empty() ? std::string(".") : ": " + strReason + ".");
}
