#pragma once
// A second run of the current test in a child process that unshare starts
// in namespaces of its own (a user namespace, with options such as a mount
// namespace or root mapped to the caller): there the test sees what a
// process in a container sees, and changes nothing anybody else sees.
// Where the system allows no such namespace the run does not start and the
// caller skips.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// True in the child run, which has pszVariable set.
inline bool InOwnNamespaceRun(const char* pszVariable)
{
    return std::getenv(pszVariable) != nullptr;
}

struct SOwnNamespaceRun {
    // The child's test program ran (the namespaces could be made).
    bool bStarted = false;
    bool bPassed = false;
    std::string strOutput;
};

// Runs the current test alone in the child (pszVariable set to 1,
// offscreen, unshare given strOptions, at most two minutes) and collects
// what it printed in strOutputFile.
inline SOwnNamespaceRun RunCurrentTestInOwnNamespace(
    const char* pszVariable, const std::string& strOptions, const std::string& strOutputFile)
{
    SOwnNamespaceRun run;
    char szExe[PATH_MAX] = {};
    const ssize_t nLength = ::readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    if (nLength <= 0)
        return run;
    const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string strCommand = std::string(pszVariable) + "=1 QT_QPA_PLATFORM=offscreen timeout 120 unshare "
        + strOptions + " '" + szExe + "' --gtest_filter=" + pInfo->test_suite_name() + "." + pInfo->name() + " > '"
        + strOutputFile + "' 2>&1";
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
inline void RunCurrentTestInOwnNamespaceAsItself(
    const char* pszVariable, const std::string& strOptions, const std::string& strOutputFile)
{
    const SOwnNamespaceRun run = RunCurrentTestInOwnNamespace(pszVariable, strOptions, strOutputFile);
    if (!run.bStarted)
        GTEST_SKIP() << "no namespace of the test's own here (unshare " << strOptions << "): " << run.strOutput;
    EXPECT_TRUE(run.bPassed) << run.strOutput;
}
