// The window operations over Qt 6 Widgets: the 130 by 130 main window, its
// popup menu, the timer and the message loop. The dialogs are in qt_dialog,
// the X11 stacking in qt_x11.
#pragma once

#include <string>
#include <vector>

#include "platform/window_ops.h"

class QWidget;

// The table to install with window_ops_install. Needs a QApplication.
const WindowOps* qt_window_ops(void);

// The main window once created, else null.
QWidget* qt_main_window(void);

// Paths handed to the window from outside (the command line, a second
// start): queued as one drop once the message loop runs.
void qt_queue_paths(const std::vector<std::string>& paths);

// Brings the window to the front (a second start without paths).
void qt_raise_main_window(void);

// The session is ending (SIGTERM, SIGHUP): ends an open dialog or menu and
// closes the window as its close box does.
void qt_close_main_window(void);

// Width of the drawn dialog frame around the client area.
enum { QT_FRAME_WIDTH = 3 };
