// A drag source in a process of its own, as another program on the desktop
// is one: it brings files over a window of the X server in DISPLAY by the
// drag protocol of X (version 5), lets them go there and prints what the
// window answered, over the point and at the end of the drop:
//
//   vx-xdnd-source <window> <x> <y> copy|move <file>...
//
// <window> is the X window that takes drops, <x> <y> the point on the
// screen. It prints "status <accepted> <action>" for the answer over the
// point and, when that answer took the drag, "finished <accepted> <action>"
// once the window has dealt with the drop; the action is copy, move, link
// or none. A drag that is refused over the point is left (XdndLeave).
// Exit status 0 when the window answered, 2 when it did not within a
// minute, 1 for a wrong command line or no X server.
#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWaitMs = 60000;

struct SFree {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply_t = std::unique_ptr<T, SFree>;

xcb_atom_t Atom(xcb_connection_t* pConnection, const char* pszName)
{
    const Reply_t<xcb_intern_atom_reply_t> pReply(xcb_intern_atom_reply(
        pConnection, xcb_intern_atom(pConnection, 0, static_cast<uint16_t>(std::strlen(pszName)), pszName), nullptr));
    return pReply ? pReply->atom : XCB_NONE;
}

std::string PercentEncoded(const std::string& strPath)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string strOut;
    for (const unsigned char c : strPath) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("/-._~", c))
            strOut += static_cast<char>(c);
        else {
            strOut += '%';
            strOut += kHex[c >> 4];
            strOut += kHex[c & 15];
        }
    }
    return strOut;
}

class CSource {
public:
    explicit CSource(xcb_connection_t* pConnection)
        : m_pConnection(pConnection)
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(pConnection)).data->root;
        m_window = xcb_generate_id(pConnection);
        xcb_create_window(pConnection, XCB_COPY_FROM_PARENT, m_window, m_root, 0, 0, 1, 1, 0,
            XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        m_selection = Atom(pConnection, "XdndSelection");
        m_uriList = Atom(pConnection, "text/uri-list");
        m_status = Atom(pConnection, "XdndStatus");
        m_finished = Atom(pConnection, "XdndFinished");
        m_copy = Atom(pConnection, "XdndActionCopy");
        m_move = Atom(pConnection, "XdndActionMove");
        m_link = Atom(pConnection, "XdndActionLink");
        const xcb_atom_t actions[] = { m_copy, m_move };
        xcb_change_property(pConnection, XCB_PROP_MODE_REPLACE, m_window, Atom(pConnection, "XdndActionList"),
            XCB_ATOM_ATOM, 32, 2, actions);
        xcb_set_selection_owner(pConnection, m_window, m_selection, XCB_CURRENT_TIME);
        xcb_flush(pConnection);
    }

    ~CSource()
    {
        xcb_destroy_window(m_pConnection, m_window);
        xcb_flush(m_pConnection);
    }

    void Send(xcb_window_t target, const char* pszType, uint32_t d1, uint32_t d2, uint32_t d3, uint32_t d4)
    {
        xcb_client_message_event_t message;
        std::memset(&message, 0, sizeof(message));
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = target;
        message.type = Atom(m_pConnection, pszType);
        message.data.data32[0] = m_window;
        message.data.data32[1] = d1;
        message.data.data32[2] = d2;
        message.data.data32[3] = d3;
        message.data.data32[4] = d4;
        xcb_send_event(m_pConnection, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        xcb_flush(m_pConnection);
    }

    // Serves the files to the window while waiting for the client message
    // of that type; false when it did not come in time.
    bool WaitFor(xcb_atom_t type, const std::string& strUris, xcb_client_message_event_t& message)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            while (xcb_generic_event_t* pRaw = xcb_poll_for_event(m_pConnection)) {
                const Reply_t<xcb_generic_event_t> pEvent(pRaw);
                const uint8_t nType = pEvent->response_type & 0x7f;
                if (nType == XCB_SELECTION_REQUEST)
                    Serve(*reinterpret_cast<xcb_selection_request_event_t*>(pEvent.get()), strUris);
                else if (nType == XCB_CLIENT_MESSAGE) {
                    const auto* pMessage = reinterpret_cast<xcb_client_message_event_t*>(pEvent.get());
                    if (pMessage->type == type) {
                        message = *pMessage;
                        return true;
                    }
                }
            }
            if (xcb_connection_has_error(m_pConnection))
                return false;
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd fd { xcb_get_file_descriptor(m_pConnection), POLLIN, 0 };
            poll(&fd, 1, static_cast<int>(left));
        }
    }

    const char* ActionName(xcb_atom_t action) const
    {
        if (action == m_copy)
            return "copy";
        if (action == m_move)
            return "move";
        if (action == m_link)
            return "link";
        return "none";
    }

    xcb_atom_t m_copy = XCB_NONE;
    xcb_atom_t m_move = XCB_NONE;
    xcb_atom_t m_link = XCB_NONE;
    xcb_atom_t m_uriList = XCB_NONE;
    xcb_atom_t m_status = XCB_NONE;
    xcb_atom_t m_finished = XCB_NONE;

private:
    void Serve(const xcb_selection_request_event_t& request, const std::string& strUris)
    {
        xcb_selection_notify_event_t notify;
        std::memset(&notify, 0, sizeof(notify));
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = XCB_NONE;
        if (request.selection == m_selection && request.target == m_uriList && request.property != XCB_NONE) {
            xcb_change_property(m_pConnection, XCB_PROP_MODE_REPLACE, request.requestor, request.property, m_uriList, 8,
                static_cast<uint32_t>(strUris.size()), strUris.data());
            notify.property = request.property;
        }
        xcb_send_event(
            m_pConnection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
        xcb_flush(m_pConnection);
    }

    xcb_connection_t* m_pConnection;
    xcb_window_t m_root = XCB_NONE;
    xcb_window_t m_window = XCB_NONE;
    xcb_atom_t m_selection = XCB_NONE;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6 || (std::strcmp(argv[4], "copy") != 0 && std::strcmp(argv[4], "move") != 0)) {
        std::fprintf(stderr, "usage: %s <window> <x> <y> copy|move <file>...\n", argv[0]);
        return 1;
    }
    const auto target = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
    const uint32_t nX = static_cast<uint32_t>(std::atoi(argv[2]));
    const uint32_t nY = static_cast<uint32_t>(std::atoi(argv[3]));
    std::string strUris;
    for (int i = 5; i < argc; ++i)
        strUris += "file://" + PercentEncoded(argv[i]) + "\r\n";

    xcb_connection_t* pConnection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(pConnection)) {
        std::fprintf(stderr, "no X server\n");
        xcb_disconnect(pConnection);
        return 1;
    }
    int nExit = 0;
    {
        CSource source(pConnection);
        const xcb_atom_t action = std::strcmp(argv[4], "move") == 0 ? source.m_move : source.m_copy;
        source.Send(target, "XdndEnter", 5u << 24, source.m_uriList, XCB_NONE, XCB_NONE);
        source.Send(target, "XdndPosition", 0, (nX << 16) | (nY & 0xffff), XCB_CURRENT_TIME, action);
        xcb_client_message_event_t answer;
        if (!source.WaitFor(source.m_status, strUris, answer)) {
            std::printf("no status\n");
            nExit = 2;
        } else {
            const bool bTaken = (answer.data.data32[1] & 1) != 0;
            std::printf("status %d %s\n", bTaken ? 1 : 0, bTaken ? source.ActionName(answer.data.data32[4]) : "none");
            if (!bTaken) {
                source.Send(target, "XdndLeave", 0, 0, 0, 0);
            } else {
                source.Send(target, "XdndDrop", 0, XCB_CURRENT_TIME, 0, 0);
                if (!source.WaitFor(source.m_finished, strUris, answer)) {
                    std::printf("no finished\n");
                    nExit = 2;
                } else {
                    std::printf("finished %d %s\n", (answer.data.data32[1] & 1) ? 1 : 0,
                        source.ActionName(answer.data.data32[2]));
                }
            }
        }
        std::fflush(stdout);
    }
    xcb_disconnect(pConnection);
    return nExit;
}
