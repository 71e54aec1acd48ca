// One window per display: a second start hands its paths to the running
// window over a local socket in the user's runtime folder and ends.
#pragma once

#include <string>
#include <vector>

enum {
    QT_INSTANCE_FIRST = 0,       // this start is the only one (and listens, where it can)
    QT_INSTANCE_HANDED_OVER = 1, // a running window took the paths
    QT_INSTANCE_NO_ANSWER = 2,   // a running window did not answer (said on stderr)
};

// Tries to hand `paths` to a running window (none: raise it). When this
// start is the only one it listens for later starts and passes what they
// send to `on_paths` (GUI thread; an empty list means "raise the window");
// where it cannot listen it has said why on stderr. Needs a QApplication.
int qt_instance_start(const std::vector<std::string>& paths,
                      void (*on_paths)(const std::vector<std::string>& paths));

// Stops listening and removes the socket.
void qt_instance_stop(void);
