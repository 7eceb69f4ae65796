// Linked into every test program: before anything else runs, points the
// user's configuration, data and cache folders into the build tree, so that
// no test reads or writes the real user's files, and picks Qt's platform.
// Logic tests run headless on the offscreen platform. The window tests
// (programs built with VX_TEST_SCREEN) judge how windows look, and the
// offscreen platform paints differently from an X server: they run on xcb
// on the display in DISPLAY (scripts/test.sh starts an Xvfb for them), and
// fall back to offscreen with a note when there is none. A value already set
// in the environment is kept.
#include <cstdio>
#include <cstdlib>

namespace {

#if VX_TEST_SCREEN
bool HasDisplay()
{
    const char* pszDisplay = std::getenv("DISPLAY");
    return pszDisplay != nullptr && *pszDisplay != '\0';
}
#endif

struct STestEnvironment {
    STestEnvironment()
    {
#if VX_TEST_SCREEN
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
            if (HasDisplay()) {
                ::setenv("QT_QPA_PLATFORM", "xcb", 1);
                // The tests need no session bus; without one, the bus
                // library would try to start one on the X display (and
                // leaks when it cannot).
                ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
            } else {
                std::fprintf(stderr,
                    "note: DISPLAY is not set: the window tests run on the offscreen platform, which does not "
                    "paint as an X server does (scripts/test.sh runs them under Xvfb)\n");
                ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            }
        }
#else
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
        ::setenv("XDG_CONFIG_HOME", VX_TEST_HOME "/config", 0);
        ::setenv("XDG_DATA_HOME", VX_TEST_HOME "/data", 0);
        ::setenv("XDG_CACHE_HOME", VX_TEST_HOME "/cache", 0);
    }
};

const STestEnvironment g_testEnvironment;

} // namespace
