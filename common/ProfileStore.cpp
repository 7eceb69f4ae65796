#include "common/ProfileStore.h"

#include "image/core/AppServices.h"
#include "platform/AtomicFile.h"

#include <QStandardPaths>
#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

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

// The line as text: UTF-8 without control characters other than tabs;
// false for anything else.
bool DecodeLine(const std::string& strLine, QString& strText)
{
    for (const char c : strLine) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F)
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
// C escapes for control characters, quotes, backslashes, and quotes around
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
        } else if (ch <= 0x1F || ch == 0x7F) {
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

} // namespace

bool ParseProfileText(const std::string& strBytes, CSettingsProfileStore::Sections& sections)
{
    sections.clear();
    size_t nPos = strBytes.compare(0, 3, kUtf8Mark) == 0 ? 3 : 0;
    bool bDamaged = false;
    bool bAssignment = false;
    // Null: no section yet, or the last header was damaged.
    CSettingsProfileStore::SSection* pSection = nullptr;
    while (nPos < strBytes.size()) {
        size_t nEnd = strBytes.find('\n', nPos);
        if (nEnd == std::string::npos)
            nEnd = strBytes.size();
        std::string strLine = strBytes.substr(nPos, nEnd - nPos);
        nPos = nEnd + 1;
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        // A damaged line that looks like a section header takes the
        // assignments under it along: they belong to no known section.
        const bool bHeaderLike = strLine.find('[') != std::string::npos && strLine.find('=') == std::string::npos;
        QString strText;
        if (!DecodeLine(strLine, strText)) {
            bDamaged = true;
            if (bHeaderLike)
                pSection = nullptr;
            continue;
        }
        const QString strTrimmed = Trimmed(strText);
        if (strTrimmed.isEmpty() || strTrimmed.startsWith(QLatin1Char(';')) || strTrimmed.startsWith(QLatin1Char('#')))
            continue;
        if (strTrimmed.startsWith(QLatin1Char('['))) {
            pSection = nullptr;
            if (!strTrimmed.endsWith(QLatin1Char(']')) || strTrimmed.size() < 3) {
                bDamaged = true;
                continue;
            }
            const std::string strName = UnescapeKey(Trimmed(strTrimmed.mid(1, strTrimmed.size() - 2))).toStdString();
            auto it = std::find_if(sections.begin(), sections.end(),
                [&](const CSettingsProfileStore::SSection& s) { return s.strName == strName; });
            if (it == sections.end()) {
                sections.push_back({ strName, {} });
                it = sections.end() - 1;
            }
            pSection = &*it;
            continue;
        }
        const qsizetype nEquals = strTrimmed.indexOf(QLatin1Char('='));
        const QString strKey = nEquals > 0 ? Trimmed(strTrimmed.left(nEquals)) : QString();
        if (strKey.isEmpty()) {
            bDamaged = true;
            if (bHeaderLike)
                pSection = nullptr;
            continue;
        }
        if (pSection == nullptr) {
            // Before any header (QSettings' "General" values) or under a
            // damaged one: no section this store reads.
            continue;
        }
        bAssignment = true;
        CSettingsProfileStore::SEntry entry;
        entry.strKey = UnescapeKey(strKey).toStdString();
        const QString strRaw = WithoutComment(strTrimmed.mid(nEquals + 1));
        QString strValue;
        entry.bText = UnescapeValue(strRaw, strValue);
        // A value of another type is kept as the file holds it.
        entry.strValue = (entry.bText ? strValue : Trimmed(strRaw)).toStdString();
        auto it = std::find_if(pSection->entries.begin(), pSection->entries.end(),
            [&](const CSettingsProfileStore::SEntry& e) { return e.strKey == entry.strKey; });
        if (it != pSection->entries.end())
            *it = std::move(entry);
        else
            pSection->entries.push_back(std::move(entry));
    }
    return !bDamaged || bAssignment;
}

std::string FormatProfileText(const CSettingsProfileStore::Sections& sections)
{
    QByteArray text;
    for (const CSettingsProfileStore::SSection& section : sections) {
        if (!text.isEmpty())
            text += '\n';
        text += '[' + EscapeKey(QString::fromStdString(section.strName)) + "]\n";
        for (const CSettingsProfileStore::SEntry& entry : section.entries) {
            text += EscapeKey(QString::fromStdString(entry.strKey));
            text += '=';
            text += entry.bText ? EscapeValue(entry.strValue) : QByteArray::fromStdString(entry.strValue);
            text += '\n';
        }
    }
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
}

CSettingsProfileStore::~CSettingsProfileStore()
{
    Flush();
}

const CSettingsProfileStore::SEntry* CSettingsProfileStore::Find(
    const std::string& strSection, const std::string& strEntry) const
{
    for (const SSection& section : m_sections) {
        if (section.strName != strSection)
            continue;
        for (const SEntry& entry : section.entries)
            if (entry.strKey == strEntry)
                return &entry;
    }
    return nullptr;
}

int32_t CSettingsProfileStore::GetProfileInt(
    const std::string& strSection, const std::string& strEntry, int32_t nDefault)
{
    const SEntry* pEntry = Find(strSection, strEntry);
    int32_t n = 0;
    return pEntry != nullptr && pEntry->bText && ParseProfileInt(pEntry->strValue, n) ? n : nDefault;
}

std::string CSettingsProfileStore::GetProfileString(
    const std::string& strSection, const std::string& strEntry, const std::string& strDefault)
{
    const SEntry* pEntry = Find(strSection, strEntry);
    return pEntry != nullptr && pEntry->bText ? pEntry->strValue : strDefault;
}

namespace {

void PutValue(CSettingsProfileStore::Sections& sections, const std::string& strSection, const std::string& strEntry,
    const std::string& strValue)
{
    auto itSection = std::find_if(sections.begin(), sections.end(),
        [&](const CSettingsProfileStore::SSection& s) { return s.strName == strSection; });
    if (itSection == sections.end()) {
        sections.push_back({ strSection, {} });
        itSection = sections.end() - 1;
    }
    for (CSettingsProfileStore::SEntry& entry : itSection->entries) {
        if (entry.strKey == strEntry) {
            entry.strValue = strValue;
            entry.bText = true;
            return;
        }
    }
    itSection->entries.push_back({ strEntry, strValue, true });
}

} // namespace

void CSettingsProfileStore::Put(const std::string& strSection, const std::string& strEntry, const std::string& strValue)
{
    // The text a value is read back as: what the file can hold of it.
    const std::string strStored = QString::fromStdString(strValue).toStdString();
    PutValue(m_sections, strSection, strEntry, strStored);
    m_pending.push_back({ strSection, strEntry, strStored });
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

bool CSettingsProfileStore::KeepUnreadableFile(fs::path& kept)
{
    kept.clear();
    m_strError.clear();
    std::string strBytes;
    struct stat st { };
    if (ReadWholeFile(m_file, strBytes) == EFileRead::Read) {
        Sections sections;
        if (ParseProfileText(strBytes, sections))
            return false;
    } else if (::lstat(m_file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        // Missing, or a folder: nothing a settings file could be kept of.
        return false;
    }
    for (int n = 1; n < 1000; ++n) {
        fs::path candidate = m_file;
        candidate += n == 1 ? std::string(".unreadable") : ".unreadable-" + std::to_string(n);
        if (MoveNoReplace(m_file, candidate)) {
            kept = candidate;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    m_strError = FormatSystemError(errno);
    return false;
}

bool CSettingsProfileStore::Flush()
{
    if (m_pending.empty())
        return true;
    m_strError.clear();
    Sections sections;
    std::string strBytes;
    const EFileRead read = ReadWholeFile(m_file, strBytes);
    bool bKeep = read == EFileRead::Unreadable;
    if (read == EFileRead::Read && !ParseProfileText(strBytes, sections)) {
        sections.clear();
        bKeep = true;
    }
    if (bKeep) {
        // Never written over: what could not be read is kept beside it.
        const int nReadError = errno;
        fs::path kept;
        if (!KeepUnreadableFile(kept)) {
            if (m_strError.empty())
                m_strError = FormatSystemError(read == EFileRead::Unreadable ? nReadError : EEXIST);
            return false;
        }
    }
    // A settings file the user made read-only is left as it is.
    if (read == EFileRead::Read && !bKeep && ::faccessat(AT_FDCWD, m_file.c_str(), W_OK, AT_EACCESS) != 0) {
        m_strError = FormatSystemError(errno);
        return false;
    }
    for (const auto& write : m_pending)
        PutValue(sections, write[0], write[1], write[2]);
    const std::string strText = FormatProfileText(sections);
    std::error_code error;
    if (m_file.has_parent_path())
        fs::create_directories(m_file.parent_path(), error);
    if (!WriteFileAtomically(m_file, strText.data(), strText.size())) {
        m_strError = FormatSystemError(errno);
        return false;
    }
    m_sections = std::move(sections);
    m_pending.clear();
    m_bReadable = true;
    return true;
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
