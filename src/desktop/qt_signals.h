// The end of a session: SIGTERM, SIGHUP and SIGINT reach the GUI thread
// through a self-pipe, where they close the window as its close box does.
#pragma once

// Installs the handlers; `on_signal` runs on the GUI thread. 0 or -1.
int qt_signals_start(void (*on_signal)(void));
