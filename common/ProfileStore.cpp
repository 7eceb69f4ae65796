#include "common/ProfileStore.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <cctype>
#include <limits>

namespace {

QString Key(const std::string& strSection, const std::string& strEntry)
{
    return QString::fromStdString(strSection) + QLatin1Char('/') + QString::fromStdString(strEntry);
}

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

// True when the file starts with a UTF-8 byte order mark.
bool StartsWithMark(const QString& strFile)
{
    QFile file(strFile);
    return file.open(QIODevice::ReadOnly) && file.read(3) == kUtf8Mark;
}

// True when the file is missing, or can be read and every line is blank, a
// comment, a section header or an assignment (the lines QSettings takes). A
// UTF-8 byte order mark at the start, which editors put there, belongs to no
// line.
bool IsSoundIniFile(const QString& strFile)
{
    QFileInfo info(strFile);
    if (!info.exists())
        return true;
    QFile file(strFile);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError || data.contains('\0'))
        return false;
    if (data.startsWith(kUtf8Mark))
        data.remove(0, 3);
    for (const QByteArray& rawLine : data.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#') || line.contains('='))
            continue;
        if (line.startsWith('[') && line.endsWith(']'))
            continue;
        return false;
    }
    return true;
}

} // namespace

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
    return std::unique_ptr<CSettingsProfileStore>(
        new CSettingsProfileStore(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
            QString::fromLatin1(kProfileOrganization), QString::fromStdString(strProfile))));
}

std::unique_ptr<CSettingsProfileStore> CSettingsProfileStore::OpenFile(const std::filesystem::path& file)
{
    return std::unique_ptr<CSettingsProfileStore>(new CSettingsProfileStore(
        std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat)));
}

CSettingsProfileStore::CSettingsProfileStore(std::unique_ptr<QSettings> pSettings)
    : m_pSettings(std::move(pSettings))
{
    // A file that exists but cannot be read or parsed is not trusted at all.
    // QSettings reports a parse error only when it parses a file for the
    // first time in the process, so the file is checked here as well. It
    // also takes a byte order mark before the first section for a line of
    // its own that it cannot parse, yet reads every value after it right:
    // that parse error alone is no damage.
    m_pSettings->childGroups();
    const QString strFile = m_pSettings->fileName();
    const QSettings::Status status = m_pSettings->status();
    m_bReadable = (status == QSettings::NoError || (status == QSettings::FormatError && StartsWithMark(strFile)))
        && IsSoundIniFile(strFile);
}

void CSettingsProfileStore::BeginWrite()
{
    // The first write into a damaged file drops what could be parsed of it,
    // so that the file written holds only sound values.
    if (!m_bReadable && !m_bCleared)
        m_pSettings->clear();
    m_bCleared = true;
}

CSettingsProfileStore::~CSettingsProfileStore()
{
    Flush();
}

std::filesystem::path CSettingsProfileStore::GetFileName() const
{
    return std::filesystem::path(m_pSettings->fileName().toStdString());
}

int32_t CSettingsProfileStore::GetProfileInt(
    const std::string& strSection, const std::string& strEntry, int32_t nDefault)
{
    if (!m_bReadable)
        return nDefault;
    const QVariant value = m_pSettings->value(Key(strSection, strEntry));
    if (value.typeId() != QMetaType::QString)
        return nDefault;
    int32_t n = 0;
    return ParseProfileInt(value.toString().toStdString(), n) ? n : nDefault;
}

std::string CSettingsProfileStore::GetProfileString(
    const std::string& strSection, const std::string& strEntry, const std::string& strDefault)
{
    if (!m_bReadable)
        return strDefault;
    const QVariant value = m_pSettings->value(Key(strSection, strEntry));
    if (value.typeId() != QMetaType::QString)
        return strDefault;
    return value.toString().toStdString();
}

void CSettingsProfileStore::WriteProfileInt(const std::string& strSection, const std::string& strEntry, int32_t nValue)
{
    BeginWrite();
    m_pSettings->setValue(Key(strSection, strEntry), QString::number(nValue));
}

void CSettingsProfileStore::WriteProfileString(
    const std::string& strSection, const std::string& strEntry, const std::string& strValue)
{
    BeginWrite();
    m_pSettings->setValue(Key(strSection, strEntry), QString::fromStdString(strValue));
}

bool CSettingsProfileStore::Flush()
{
    m_pSettings->sync();
    // A parse error of the file as it was stays reported after a successful
    // write; only a failed access means the values were not written.
    return m_pSettings->status() != QSettings::AccessError;
}
