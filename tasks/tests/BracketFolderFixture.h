#pragma once
// A fixture for tests that run tasks on generated brackets: a folder of its
// own per test (removed afterwards) and four worker threads.
#include "image/core/AppServices.h"
#include "image/tests/EffectTestSupport.h"
#include "samples/BracketGenerator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

class CBracketFolderFixture : public CAppStateFixture {
protected:
    void SetUp() override
    {
        CAppStateFixture::SetUp();
        m_folder = std::filesystem::temp_directory_path()
            / ("vx_recovery_" + std::to_string(::getpid()) + "_"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_folder);
        g_app.nWorkerThreads = 4;
    }
    void TearDown() override
    {
        std::filesystem::remove_all(m_folder);
        CAppStateFixture::TearDown();
    }
    // Three 16-bit TIFF exposures with a moving object, in a subfolder.
    std::vector<std::filesystem::path> Bracket(uint32_t nWidth, uint32_t nHeight, const char* pszName)
    {
        SBracketSpec spec;
        spec.nWidth = nWidth;
        spec.nHeight = nHeight;
        spec.bMovingObject = true;
        auto files = WriteBracket(spec, m_folder / pszName, EBracketFormat::Tiff16);
        EXPECT_EQ(files.size(), 3u);
        return files;
    }

    std::filesystem::path m_folder;
};
