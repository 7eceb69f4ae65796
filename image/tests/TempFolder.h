#pragma once

// A private folder for the fixture files of one test, removed with its
// contents when the test ends.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace image_test {

class CTempFolder {
public:
    // The folder is made as <temporary folder>/<prefix>-XXXXXX.
    explicit CTempFolder(std::string_view strPrefix)
    {
        std::string strTemplate
            = (std::filesystem::temp_directory_path() / (std::string(strPrefix) + "-XXXXXX")).string();
        if (mkdtemp(strTemplate.data()) != nullptr)
            m_path = strTemplate;
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;
    ~CTempFolder()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }

    // Writes the bytes to a file below the folder (making its subfolders)
    // and returns the file's path.
    std::filesystem::path Write(const std::filesystem::path& rel, std::string_view strBytes) const
    {
        const std::filesystem::path path = m_path / rel;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
        return path;
    }

    std::filesystem::path m_path;
};

} // namespace image_test
