#include "platform/WindowActivation.h"

#include "StartupNotification.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace brenvox {
namespace {

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const auto cookie = xcb_intern_atom(connection, false, uint16_t(qstrlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

xcb_window_t rootOf(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_query_tree_reply_t *reply = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    const xcb_window_t root = reply ? reply->root : xcb_window_t(XCB_WINDOW_NONE);
    free(reply);
    return root;
}

void sendToRoot(xcb_connection_t *connection, xcb_window_t root, xcb_client_message_event_t event, uint32_t mask)
{
    event.response_type = XCB_CLIENT_MESSAGE;
    xcb_send_event(connection, false, root, mask, reinterpret_cast<const char *>(&event));
}

// What a launcher-aware X11 client does with its startup id once its window is up: ask the window
// manager for the focus with the time of the user's launch (a window manager refuses a request
// older than the user's last action, and Qt only knows the time of the last event it saw
// itself), then end the launch feedback.
void activateOnX11(QWidget *widget, const QString &startupId)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    QWindow *handle = widget->windowHandle();
    if (!x11 || !handle)
        return;
    xcb_connection_t *connection = x11->connection();
    const auto window = xcb_window_t(handle->winId());
    const xcb_window_t root = rootOf(connection, window);
    if (root == XCB_WINDOW_NONE)
        return;
    const QByteArray id = startupId.toUtf8();
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(connection, "_NET_STARTUP_ID"),
                        atom(connection, "UTF8_STRING"), 8, uint32_t(id.size()), id.constData());

    if (const auto time = StartupNotification::timestamp(startupId)) {
        xcb_client_message_event_t event {};
        event.format = 32;
        event.window = window;
        event.type = atom(connection, "_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 1; // from an application
        event.data.data32[1] = *time;
        event.data.data32[2] = XCB_WINDOW_NONE;
        sendToRoot(connection, root, event, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
    }

    const xcb_atom_t begin = atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
    const auto pieces = StartupNotification::removeMessagePieces(startupId);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        xcb_client_message_event_t event {};
        event.format = 8;
        event.window = window;
        event.type = i == 0 ? begin : more;
        memcpy(event.data.data8, pieces.at(i).constData(), StartupNotification::pieceSize);
        sendToRoot(connection, root, event, XCB_EVENT_MASK_PROPERTY_CHANGE);
    }
    xcb_flush(connection);
}

} // namespace

void activateWindow(QWidget *window, const ActivationToken &token)
{
    if (!window)
        return;
    const QString platform = QGuiApplication::platformName();
    // Qt's Wayland plugin hands this variable to the compositor at the next activation request
    // and clears it.
    if (platform.startsWith(QLatin1String("wayland")) && !token.xdg.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token.xdg.toUtf8());
    if (window->isMinimized())
        window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
    if (platform == QLatin1String("xcb") && !token.startupId.isEmpty())
        activateOnX11(window, token.startupId);
}

} // namespace brenvox
