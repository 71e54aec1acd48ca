// brindlewok: the desktop program. Sets up Qt, hands its paths to a window
// already running on this display or else runs the main window's logic over
// the Qt window operations.
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QUrl>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "desktop/qt_instance.h"
#include "desktop/qt_message_box.h"
#include "desktop/qt_signals.h"
#include "desktop/qt_window_ops.h"
#include "platform/message_box.h"
#include "platform/window_ops.h"
#include "ui/main_window.h"

// Wayland lets no client place itself or stay on top; XWayland does.
static void prefer_x11_on_wayland(void)
{
    const char* chosen = getenv("QT_QPA_PLATFORM");
    const char* display = getenv("DISPLAY");
    const char* session = getenv("XDG_SESSION_TYPE");
    bool wayland = getenv("WAYLAND_DISPLAY") || (session && strcmp(session, "wayland") == 0);
    if ((!chosen || !*chosen) && wayland && display && *display)
        setenv("QT_QPA_PLATFORM", "xcb", 1);
}

// The paths as given (a file manager's Open With passes paths, some pass
// file: URLs), made absolute against this start's folder; bytes kept as
// they are, whatever their encoding.
static std::vector<std::string> argument_paths(int argc, char** argv)
{
    std::vector<std::string> paths;
    std::string cwd;
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer))
        cwd = buffer;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg.empty())
            continue;
        if (arg.compare(0, 5, "file:") == 0) {
            QUrl url(QString::fromUtf8(argv[i]));
            if (!url.isLocalFile())
                continue;
            arg = url.toLocalFile().toStdString();
        }
        if (arg[0] != '/') {
            if (cwd.empty())
                continue;
            arg = cwd + "/" + arg;
        }
        paths.push_back(arg);
    }
    return paths;
}

static void on_handed_paths(const std::vector<std::string>& paths)
{
    if (paths.empty())
        qt_raise_main_window();
    else
        qt_queue_paths(paths);
}

int main(int argc, char** argv)
{
    prefer_x11_on_wayland();
    QApplication app(argc, argv); // takes Qt's own options out of argv
    QApplication::setApplicationName(QStringLiteral("brindlewok"));
    QApplication::setDesktopFileName(QStringLiteral("brindlewok"));
    QApplication::setQuitOnLastWindowClosed(false);
    // Icon 130, and the larger sizes for task bars that show them.
    QIcon icon;
    QStringList files{QStringLiteral(":/res/icon130.png")};
    for (int size : {48, 64, 128, 256})
        files << QStringLiteral(":/res/icons/hicolor/%1x%1/apps/brindlewok.png").arg(size);
    for (const QString& file : files)
        if (QFile::exists(file))
            icon.addFile(file);
    QApplication::setWindowIcon(icon);

    std::vector<std::string> paths = argument_paths(argc, argv);
    switch (qt_instance_start(paths, on_handed_paths)) {
    case QT_INSTANCE_HANDED_OVER:
        return 0;
    case QT_INSTANCE_NO_ANSWER:
        return 1;
    default:
        break;
    }

    qt_queue_paths(paths);
    qt_signals_start(qt_close_main_window);
    platform_set_message_box(qt_message_box);
    window_ops_install(qt_window_ops());
    int code = main_window_run();

    // The worker may still be running: it must find no boxes to wait for.
    qt_message_boxes_release();
    platform_set_message_box(nullptr);
    qt_instance_stop();
    delete qt_main_window();
    return code;
}
