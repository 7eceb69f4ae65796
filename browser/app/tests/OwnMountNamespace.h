#pragma once
// A second run of the current test in a child process that has a user and
// a mount namespace of its own (unshare): there the test may mount and
// unmount folders (bind mounts) as a disk would come and go, seen by
// nobody else. Where the system allows no such namespace the run does not
// start and the caller skips.
#include "platform/tests/OwnNamespaceRun.h"

#include <string>

inline constexpr const char* kOwnMountsVariable = "VX_TEST_OWN_MOUNTS";

// True in the child run.
inline bool InOwnMountNamespace()
{
    return InOwnNamespaceRun(kOwnMountsVariable);
}

// The first run's part of such a test: runs it in the child and takes the
// child's outcome as its own, skipped where the child could not start.
inline void RunCurrentTestInOwnMountsAsItself(const std::string& strOutputFile)
{
    RunCurrentTestInOwnNamespaceAsItself(kOwnMountsVariable, "--user --map-root-user --mount", strOutputFile);
}
