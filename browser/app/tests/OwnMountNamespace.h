#pragma once
// A second run of the current test in a child process that has a user and
// a mount namespace of its own (unshare): there the test may mount and
// unmount folders (bind mounts) as a disk would come and go, seen by
// nobody else. Where the system allows no such namespace the run does not
// start and the caller skips.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

inline constexpr const char* kOwnMountsVariable = "VX_TEST_OWN_MOUNTS";

// True in the child run.
inline bool InOwnMountNamespace()
{
    return std::getenv(kOwnMountsVariable) != nullptr;
}

struct SOwnMountsRun {
    // The child's test program ran (the namespace could be made).
    bool bStarted = false;
    bool bPassed = false;
    std::string strOutput;
};

// Runs the current test alone in the child (offscreen, at most two
// minutes) and collects what it printed.
inline SOwnMountsRun RunCurrentTestInOwnMounts(const std::string& strOutputFile)
{
    SOwnMountsRun run;
    char szExe[PATH_MAX] = {};
    const ssize_t nLength = ::readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    if (nLength <= 0)
        return run;
    const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string strCommand = std::string(kOwnMountsVariable) + "=1 QT_QPA_PLATFORM=offscreen timeout 120 "
        + "unshare --user --map-root-user --mount '" + szExe + "' --gtest_filter=" + pInfo->test_suite_name() + "."
        + pInfo->name() + " > '" + strOutputFile + "' 2>&1";
    const int nStatus = std::system(strCommand.c_str());
    std::ifstream file(strOutputFile);
    std::stringstream text;
    text << file.rdbuf();
    run.strOutput = text.str();
    run.bStarted = run.strOutput.find("[==========] Running") != std::string::npos;
    run.bPassed = nStatus != -1 && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0
        && run.strOutput.find("[  PASSED  ] 1 test") != std::string::npos;
    return run;
}

// The first run's part of such a test: runs it in the child and takes the
// child's outcome as its own, skipped where the child could not start.
inline void RunCurrentTestInOwnMountsAsItself(const std::string& strOutputFile)
{
    const SOwnMountsRun run = RunCurrentTestInOwnMounts(strOutputFile);
    if (!run.bStarted)
        GTEST_SKIP() << "no mount namespace of the test's own here: " << run.strOutput;
    EXPECT_TRUE(run.bPassed) << run.strOutput;
}
