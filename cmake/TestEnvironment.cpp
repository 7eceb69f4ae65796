// Linked into every test program: before anything else runs, points Qt at
// the offscreen platform and the user's configuration, data and cache
// folders into the build tree, so that widget tests run headless and no test
// reads or writes the real user's files. A value already set in the
// environment is kept.
#include <cstdlib>

namespace {

struct STestEnvironment {
    STestEnvironment()
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::setenv("XDG_CONFIG_HOME", VX_TEST_HOME "/config", 0);
        ::setenv("XDG_DATA_HOME", VX_TEST_HOME "/data", 0);
        ::setenv("XDG_CACHE_HOME", VX_TEST_HOME "/cache", 0);
    }
};

const STestEnvironment g_testEnvironment;

} // namespace
