#pragma once
// Base of the tests whose programs meet over local sockets: a test folder
// of its own with a private runtime folder ("run", the owner's only) as
// XDG_RUNTIME_DIR, where the sockets go.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

class CRuntimeFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxrtXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        std::filesystem::create_directory(m_root / "run");
        std::filesystem::permissions(
            m_root / "run", std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(m_root);
    }

    std::filesystem::path m_root;
};
