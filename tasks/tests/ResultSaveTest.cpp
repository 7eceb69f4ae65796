// Whether a result file can be made at a path, asked before a long pass.
#include "tasks/framework/ResultSave.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class ResultSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        char szTemplate[] = "/tmp/vx_result_save_XXXXXX";
        ASSERT_NE(::mkdtemp(szTemplate), nullptr);
        m_root = szTemplate;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    fs::path m_root;
};

} // namespace

// A new or existing file in a folder that exists is fine; a missing folder,
// a path without a file name and an existing folder (a result could never be
// renamed over it) are refused with the reason.
TEST_F(ResultSave, CanWriteFileRefusesWhatNoSaveCanMake)
{
    fs::create_directory(m_root / "folder");
    std::ofstream(m_root / "old.jpg") << "an older result";
    fs::create_directory_symlink(m_root / "folder", m_root / "link");
    struct SCase {
        const char* pszName;
        fs::path path;
        bool bResult;
        const char* pszReason;
    } cases[] = {
        { "new file", m_root / "new.jpg", true, "" },
        { "existing file", m_root / "old.jpg", true, "" },
        { "missing folder", m_root / "missing" / "out.jpg", false, "No such file or directory" },
        { "no file name", m_root / "folder" / "", false, "not a file name" },
        { "existing folder", m_root / "folder", false, "Is a directory" },
        { "link to a folder", m_root / "link", false, "Is a directory" },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string strError;
        EXPECT_EQ(CanWriteFile(c.path, strError), c.bResult);
        if (c.bResult)
            EXPECT_EQ(strError, "");
        else
            EXPECT_NE(strError.find(c.pszReason), std::string::npos) << strError;
    }
}
