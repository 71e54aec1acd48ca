// What Qt leaves to the window system on X11: always on top through the
// window manager's _NET_WM_STATE_ABOVE, and a plain raise without one.
#pragma once

class QWidget;

// Keeps `window` above the others or not, without unmapping or moving it.
// Other platforms get Qt's stays-on-top flag. 0 on success, -1 otherwise.
int qt_x11_set_topmost(QWidget* window, int on);

// Sends what is buffered for the X server now (before the GUI thread waits).
void qt_x11_flush(void);
