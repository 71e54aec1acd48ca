// A drag source for the GUI tests: a small window that, on a left-button
// press, starts a real drag (XDND on X11) of the files named on its command
// line as text/uri-list, percent-encoded file:// URLs the way file managers
// send them. Prints "accepted" or "refused" once dropped, serves the list
// for a few seconds more (the target fetches it after the drop), then exits
// 0 or 1 accordingly. Before that, each answer of the target to a position
// of the drag prints "status accept" or "status refuse": a release before the
// target has answered cancels the drop, so the test waits for one.
//
//   gui_drag_source [--crlf] [--x X --y Y] [--uri URI] PATH...
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// A path, or with `raw` set a URI sent as it is.
struct Item {
    std::string text;
    bool raw;
};

static std::vector<Item> items;
static bool crlf = false;

// As GLib's file managers write them: the unreserved characters, '/' and
// the sub-delimiters stay as they are; every other byte of the UTF-8 name
// (space, '%', '#', '?', non-ASCII) is escaped.
static void append_file_url(QByteArray& out, const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    out += "file://";
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     (c != 0 && std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

class Source : public QWidget {
protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        QByteArray list;
        for (const Item& item : items) {
            if (item.raw)
                list += item.text.c_str();
            else
                append_file_url(list, item.text);
            list += crlf ? "\r\n" : "\n";
        }
        auto* mime = new QMimeData;
        mime->setData("text/uri-list", list);
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        std::printf("%s\n", action == Qt::IgnoreAction ? "refused" : "accepted");
        std::fflush(stdout);
        // The target fetches the list after the drop; keep serving it a while.
        int code = action == Qt::IgnoreAction ? 1 : 0;
        QTimer::singleShot(5000, [code] { QApplication::exit(code); });
    }
};

// Sees the target's XdndStatus messages before Qt handles them.
class StatusWatch : public QAbstractNativeEventFilter {
public:
    xcb_atom_t status = XCB_NONE;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (status != XCB_NONE && m->type == status) {
            std::printf("status %s\n", (m->data.data32[1] & 1) ? "accept" : "refuse");
            std::fflush(stdout);
        }
        return false;
    }
};

static xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return a;
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    StatusWatch watch;
    if (auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>())
        watch.status = atom(x11->connection(), "XdndStatus");
    if (watch.status == XCB_NONE) {
        std::fprintf(stderr, "gui_drag_source: not on an X display\n");
        return 2;
    }
    app.installNativeEventFilter(&watch);
    int x = 600, y = 300;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--crlf") == 0)
            crlf = true;
        else if (std::strcmp(argv[i], "--x") == 0 && i + 1 < argc)
            x = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--y") == 0 && i + 1 < argc)
            y = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--uri") == 0 && i + 1 < argc)
            items.push_back({argv[++i], true});
        else
            items.push_back({argv[i], false});
    }
    Source source;
    source.setWindowTitle("Brindlewok test drag source");
    source.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    source.setGeometry(x, y, 60, 60);
    source.setStyleSheet("background: #208020");
    source.show();
    return app.exec();
}
