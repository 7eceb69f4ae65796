#pragma once
// Test support: the user's data folder pointed into a folder of the test's
// own for as long as the object lives.
#include <cstdlib>
#include <filesystem>
#include <string>

// The user's data folder in a folder of the test's own while it lives.
class CUserDataHere {
public:
    explicit CUserDataHere(const std::filesystem::path& folder)
    {
        const char* pszOld = std::getenv("XDG_DATA_HOME");
        m_bHad = pszOld != nullptr;
        if (m_bHad)
            m_strOld = pszOld;
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~CUserDataHere()
    {
        if (m_bHad)
            ::setenv("XDG_DATA_HOME", m_strOld.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

private:
    bool m_bHad = false;
    std::string m_strOld;
};
