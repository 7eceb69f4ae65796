/*
 * Window-free helpers for the splash: the accelerator text from the device table, the fade alpha
 * over time and which Qt platforms fade.
 */
#include "common/SplashContent.h"

#include <algorithm>
#include <cstring>

namespace {

std::string DeviceName(const SGpuDevice& device)
{
    const char* pszName = device.props.name;
    // strnlen bounded by the array keeps a name without a terminator from being read past its end.
    return std::string(pszName, ::strnlen(pszName, sizeof device.props.name));
}

} // namespace

std::string FormatGpuDeviceNames(int32_t nGpuSwitch, const SGpuDevice* pDevices, int32_t nDeviceCount)
{
    const int32_t nCount = std::min<int32_t>(nDeviceCount, 4);
    if (nGpuSwitch == 0 || pDevices == nullptr || nCount <= 0)
        return {};
    if (nCount == 1)
        return DeviceName(pDevices[0]);
    std::string strText;
    for (int32_t i = 0; i < nCount; ++i) {
        if (i > 0)
            strText += "    ";
        strText += std::to_string(i + 1) + ": " + DeviceName(pDevices[i]);
    }
    return strText;
}

int32_t SplashFadeAlpha(int64_t nMs)
{
    if (nMs >= kSplashFadeMs)
        return 255;
    // Alpha rises by 1 every 2 ms: 100 ms gives 50, 509 gives 254, and 510 on gives 255.
    return nMs <= 0 ? 0 : static_cast<int32_t>(nMs / 2);
}

bool PlatformFadesWindows(const std::string& strPlatform)
{
    return strPlatform == "xcb" || strPlatform == "windows" || strPlatform == "cocoa";
}
