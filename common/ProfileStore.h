#pragma once
// The store behind the programs' user settings: named integer and text
// values in sections, as the settings records read and write them. The
// programs use the user's settings file of their profile; tests use a file
// of their own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

class QSettings;

// Organisation under which every profile of the programs is kept.
inline constexpr const char* kProfileOrganization = "Quorvalund";
// The editor's profile.
inline constexpr const char* kEditorProfile = "Velantrix ROZ Ovorade";

class IProfileStore {
public:
    virtual ~IProfileStore() = default;
    // The stored value, or nDefault when it is missing or not a 32-bit
    // integer.
    virtual int32_t GetProfileInt(const std::string& strSection, const std::string& strEntry, int32_t nDefault) = 0;
    // The stored text, or strDefault when it is missing or not a text.
    virtual std::string GetProfileString(
        const std::string& strSection, const std::string& strEntry, const std::string& strDefault)
        = 0;
    virtual void WriteProfileInt(const std::string& strSection, const std::string& strEntry, int32_t nValue) = 0;
    virtual void WriteProfileString(
        const std::string& strSection, const std::string& strEntry, const std::string& strValue)
        = 0;
    // Writes what was changed; false when the store could not be written.
    virtual bool Flush() = 0;
    // The file the values are kept in, as the user would look for it.
    virtual std::filesystem::path GetFileName() const = 0;
};

// A store in an INI file through QSettings. When the file exists but cannot
// be read or parsed, every read gives the caller's default (nothing of a
// damaged file is trusted), and the first write replaces the file's whole
// content; a store that only reads leaves the file as it is.
class CSettingsProfileStore : public IProfileStore {
public:
    // The user's settings file of the profile: QSettings("Quorvalund",
    // strProfile) in the user's configuration folder.
    static std::unique_ptr<CSettingsProfileStore> OpenProfile(const std::string& strProfile);
    // The given INI file.
    static std::unique_ptr<CSettingsProfileStore> OpenFile(const std::filesystem::path& file);
    // Writes what is pending.
    ~CSettingsProfileStore() override;

    int32_t GetProfileInt(const std::string& strSection, const std::string& strEntry, int32_t nDefault) override;
    std::string GetProfileString(
        const std::string& strSection, const std::string& strEntry, const std::string& strDefault) override;
    void WriteProfileInt(const std::string& strSection, const std::string& strEntry, int32_t nValue) override;
    void WriteProfileString(
        const std::string& strSection, const std::string& strEntry, const std::string& strValue) override;
    bool Flush() override;

    // False when the file existed but could not be read or parsed.
    bool IsReadable() const { return m_bReadable; }
    std::filesystem::path GetFileName() const override;

private:
    explicit CSettingsProfileStore(std::unique_ptr<QSettings> pSettings);
    void BeginWrite();

    std::unique_ptr<QSettings> m_pSettings;
    bool m_bReadable = true;
    bool m_bCleared = false;
};

// The text as a 32-bit signed integer: optional sign and decimal digits,
// blanks around; false for anything else or a value out of range.
bool ParseProfileInt(const std::string& strText, int32_t& nValue);
