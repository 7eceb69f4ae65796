/*
 * Reads the screen's colour profile straight from the X server over Qt's own xcb connection. It
 * looks up the property's atom, reads the property from the first screen's root window in one
 * request and copies its bytes out. Any step that fails yields an empty vector, so callers take
 * empty to mean no profile.
 */
#include "common/ui/ScreenProfile.h"

#include "platform/ColorManagement.h"

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>

std::vector<uint8_t> ReadScreenIccProfile()
{
    // Other platforms have no X server to ask, and their native interface would give no
    // connection.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    auto* pX11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* pConnection = pX11 != nullptr ? pX11->connection() : nullptr;
    if (pConnection == nullptr)
        return {};
    const xcb_setup_t* pSetup = xcb_get_setup(pConnection);
    if (pSetup == nullptr)
        return {};
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(pSetup);
    if (screens.rem == 0 || screens.data == nullptr)
        return {};
    const xcb_window_t root = screens.data->root;

    static const char kAtomName[] = "_ICC_PROFILE";
    // Only an atom that exists: nobody set the property otherwise.
    const xcb_intern_atom_cookie_t atomCookie
        = xcb_intern_atom(pConnection, 1, static_cast<uint16_t>(std::strlen(kAtomName)), kAtomName);
    // xcb replies are allocated with malloc and belong to the caller, hence std::free as the
    // deleter; a null reply from a failed request frees nothing.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> pAtom(
        xcb_intern_atom_reply(pConnection, atomCookie, nullptr), &std::free);
    if (pAtom == nullptr || pAtom->atom == XCB_ATOM_NONE)
        return {};

    // The length is counted in 32-bit units; a profile is at most
    // kMaxColorProfileSize bytes.
    const xcb_get_property_cookie_t propertyCookie
        = xcb_get_property(pConnection, 0, root, pAtom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxColorProfileSize / 4);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> pProperty(
        xcb_get_property_reply(pConnection, propertyCookie, nullptr), &std::free);
    // Only 8-bit data read whole is kept. A bytes_after above zero means the property is longer
    // than the kMaxColorProfileSize bytes asked for, and a cut profile is refused rather than
    // returned.
    if (pProperty == nullptr || pProperty->format != 8 || pProperty->bytes_after != 0)
        return {};
    const int nLength = xcb_get_property_value_length(pProperty.get());
    const auto* pValue = static_cast<const uint8_t*>(xcb_get_property_value(pProperty.get()));
    if (nLength <= 0 || pValue == nullptr)
        return {};
    return std::vector<uint8_t>(pValue, pValue + nLength);
}
