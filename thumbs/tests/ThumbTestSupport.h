#pragma once
// Shared helpers of the thumbnail tests: the GUI application that text
// drawing needs, a private temporary folder, and small pictures.

#include "thumbs/CThumbItem.h"

#include <QGuiApplication>
#include <QImage>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

namespace thumbs_test {

// The application object that text drawing needs: made when the process
// has none, ended with the scope (so that its fonts are released).
class CTestGuiApp {
public:
    CTestGuiApp()
    {
        if (QCoreApplication::instance() == nullptr) {
            m_pApp = std::make_unique<QGuiApplication>(m_argc, m_argv);
        }
    }

private:
    int m_argc = 1;
    char m_name[24] = "vx_thumbs_tests";
    char* m_argv[2] = { m_name, nullptr };
    std::unique_ptr<QGuiApplication> m_pApp;
};

class CTempFolder {
public:
    explicit CTempFolder(std::string_view strPrefix)
    {
        std::string strTemplate
            = (std::filesystem::temp_directory_path() / (std::string(strPrefix) + "-XXXXXX")).string();
        if (mkdtemp(strTemplate.data()) != nullptr) {
            m_path = strTemplate;
        }
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;
    ~CTempFolder()
    {
        std::error_code ec;
        if (!m_path.empty()) {
            std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
            std::filesystem::remove_all(m_path, ec);
        }
    }

    std::string Write(const std::string& strName, std::string_view bytes) const
    {
        const std::filesystem::path path = m_path / strName;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    std::string Path(const std::string& strName) const { return (m_path / strName).string(); }
    const std::filesystem::path& Get() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A bitmap with pixel bytes (x * 7 + y * 13 + channel * 50) mod 256.
inline QImage PatternImage(int nWidth, int nHeight)
{
    QImage image(nWidth, nHeight, kThumbFormat);
    for (int y = 0; y < nHeight; ++y) {
        uint8_t* p = image.scanLine(y);
        for (int x = 0; x < nWidth; ++x) {
            for (int c = 0; c < 3; ++c) {
                p[3 * x + c] = static_cast<uint8_t>((x * 7 + y * 13 + c * 50) % 256);
            }
        }
    }
    return image;
}

} // namespace thumbs_test
