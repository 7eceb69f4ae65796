#pragma once
// What the splash and About window shows, decided apart from the window:
// the version and accelerator texts, the two links (the maker's web page and
// mail address, both taken from the settings) and the fade-in.

#include "image/core/AppServices.h"

#include <cstdint>
#include <string>

struct SSplashContent {
    // Seconds until the window closes itself; 0: it stays until it is
    // clicked or loses the focus (the About window).
    int32_t nTimeLimitSec = 0;
    // The window deletes itself when it closes.
    bool bSelfDelete = true;
    std::string strVersion;
    // The accelerator devices in use; empty for none.
    std::string strGpu;
    // Target of the web-page link; the link is left out when it is empty.
    std::string strWebPage;
    // Text of the mail link (its target is a mail link to it); the link is
    // left out when it is empty.
    std::string strMailAddress;
};

// Settings ("Settings" section) holding the maker's web page and mail
// address; both are empty unless configured.
inline constexpr const char* kMakerWebPageEntry = "MakerWebPage";
inline constexpr const char* kMakerMailAddressEntry = "MakerMailAddress";

// The accelerator text: empty when GPU processing is off or no device is
// usable; one device's name; for several, "1: name", "2: name", ... joined
// by four spaces. At most the four table entries are read.
std::string FormatGpuDeviceNames(int32_t nGpuSwitch, const SGpuDevice* pDevices, int32_t nDeviceCount);

// The fade-in: the window's alpha after nMs milliseconds, nMs / 2 until
// kSplashFadeMs, then fully opaque (255).
inline constexpr int64_t kSplashFadeMs = 510;
inline constexpr int kSplashFadeStepMs = 20;
int32_t SplashFadeAlpha(int64_t nMs);

// Whether windows fade on the Qt platform of that name: only where a
// window takes an opacity (X11, Windows, macOS). The offscreen and minimal
// platforms, the framebuffer ones and Wayland cannot set one and complain
// at every attempt; there the window shows fully opaque at once.
bool PlatformFadesWindows(const std::string& strPlatform);
