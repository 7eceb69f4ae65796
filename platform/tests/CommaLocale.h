#pragma once
// Tests of numbers written as text run in a locale whose decimal mark is a
// comma, as the programs run for many users (scripts/install-deps.sh
// generates it). A test that cannot have it fails rather than passes: in
// the "C" locale it would prove nothing.

#include <clocale>
#include <cstring>
#include <string>

inline constexpr const char* kCommaLocale = "de_DE.UTF-8";

// The whole C locale of the process set to kCommaLocale for the object's
// life, then set back. No other thread may read or change the locale
// meanwhile.
class CCommaLocale {
public:
    CCommaLocale()
    {
        const char* pszOld = std::setlocale(LC_ALL, nullptr);
        m_strOld = pszOld != nullptr ? pszOld : "C";
        m_bSet = std::setlocale(LC_ALL, kCommaLocale) != nullptr
            && std::strcmp(std::localeconv()->decimal_point, ",") == 0;
    }
    CCommaLocale(const CCommaLocale&) = delete;
    CCommaLocale& operator=(const CCommaLocale&) = delete;
    ~CCommaLocale() { std::setlocale(LC_ALL, m_strOld.c_str()); }

    // Whether the locale is in force (ASSERT it).
    bool IsSet() const { return m_bSet; }

private:
    std::string m_strOld;
    bool m_bSet = false;
};
