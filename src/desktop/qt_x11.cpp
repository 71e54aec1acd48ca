// X11 stacking for the main window. A window manager owns _NET_WM_STATE of a
// mapped window and is asked by a client message; without one the window
// records the state itself and is raised.
#include "desktop/qt_x11.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

static xcb_connection_t* x11_connection(void)
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

static xcb_atom_t intern(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(r);
    return a;
}

// The window a property of type WINDOW names, or XCB_WINDOW_NONE.
static xcb_window_t window_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property)
{
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t value = XCB_WINDOW_NONE;
    if (r && r->type == XCB_ATOM_WINDOW && r->format == 32 && xcb_get_property_value_length(r) >= 4)
        memcpy(&value, xcb_get_property_value(r), 4);
    free(r);
    return value;
}

static xcb_window_t root_of(xcb_connection_t* c, xcb_window_t w)
{
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    xcb_window_t root = g ? g->root : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    free(g);
    return root;
}

// An EWMH window manager names its check window on the root, and the check
// window names itself.
static int window_manager_running(xcb_connection_t* c, xcb_window_t root)
{
    xcb_atom_t check = intern(c, "_NET_SUPPORTING_WM_CHECK");
    xcb_window_t w = window_property(c, root, check);
    return w != XCB_WINDOW_NONE && window_property(c, w, check) == w;
}

// Without a window manager: add or remove ABOVE in the window's own list.
static void record_state(xcb_connection_t* c, xcb_window_t w, xcb_atom_t state, xcb_atom_t above, int on)
{
    std::vector<xcb_atom_t> atoms;
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 64), nullptr);
    if (r && r->type == XCB_ATOM_ATOM && r->format == 32) {
        const auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
        int n = xcb_get_property_value_length(r) / 4;
        for (int i = 0; i < n; i++)
            if (v[i] != above)
                atoms.push_back(v[i]);
    }
    free(r);
    if (on)
        atoms.push_back(above);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, state, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(atoms.size()), atoms.data());
}

int qt_x11_set_topmost(QWidget* window, int on)
{
    xcb_connection_t* c = x11_connection();
    if (!window->isVisible() || !c) {
        // Not mapped yet, or not X11: Qt's flag is applied when it is shown.
        if (!window->isVisible()) {
            window->setWindowFlag(Qt::WindowStaysOnTopHint, on != 0);
        } else if (QWindow* handle = window->windowHandle()) {
            handle->setFlag(Qt::WindowStaysOnTopHint, on != 0);
            window->overrideWindowFlags(handle->flags());
        }
        return 0;
    }
    auto w = static_cast<xcb_window_t>(window->winId());
    xcb_window_t root = root_of(c, w);
    if (root == XCB_WINDOW_NONE)
        return -1;
    xcb_atom_t state = intern(c, "_NET_WM_STATE");
    xcb_atom_t above = intern(c, "_NET_WM_STATE_ABOVE");
    if (window_manager_running(c, root)) {
        xcb_client_message_event_t e;
        memset(&e, 0, sizeof e);
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = w;
        e.type = state;
        e.data.data32[0] = on ? 1 : 0; // _NET_WM_STATE_ADD or _REMOVE
        e.data.data32[1] = above;
        e.data.data32[3] = 1; // from an application
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&e));
    } else {
        record_state(c, w, state, above, on);
        if (on) {
            const uint32_t mode = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
        }
    }
    // Qt's own idea of the flag follows, without touching the window again.
    window->overrideWindowFlags(on ? window->windowFlags() | Qt::WindowStaysOnTopHint
                                   : window->windowFlags() & ~Qt::WindowStaysOnTopHint);
    xcb_flush(c);
    return 0;
}

void qt_x11_flush(void)
{
    if (xcb_connection_t* c = x11_connection())
        xcb_flush(c);
}
