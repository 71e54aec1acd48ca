// One window per display: a second start hands its paths to the running
// window over a local socket in the user's runtime folder and ends.
#pragma once

#include <string>
#include <vector>

// Tries to hand `paths` to a running window (none: raise it). 1 when one
// took them, 0 when this start is the only one; it then listens for later
// starts and passes what they send to `on_paths` (GUI thread; an empty list
// means "raise the window"). Needs a QApplication.
int qt_instance_start(const std::vector<std::string>& paths,
                      void (*on_paths)(const std::vector<std::string>& paths));

// Stops listening and removes the socket.
void qt_instance_stop(void);
