// The message box service: a modal box with a caption, a text and an OK
// button, returning when dismissed. The desktop program installs its own;
// until then (and in the command-line front end) the default prints caption
// and text on stderr and returns at once.
//
// Who calls it: the error sink report_to_message_box and the sound device's
// own failure reports, both on the thread that runs the job (the worker, or
// a command-line job thread), never on the window's thread. That caller
// waits until the box is dismissed, which halts its decoding; so a desktop
// implementation shows the box without blocking the window's thread (the
// window keeps painting and taking drops) and returns only once the user
// has dismissed it. Several job threads may call it at once.
#pragma once

enum MessageBoxIcon {
    MESSAGE_BOX_NO_ICON = 0,
    MESSAGE_BOX_WARNING = 1,
};

// Result of a dismissed box: the OK button.
enum { MESSAGE_BOX_OK = 1 };

typedef int (*MessageBoxFn)(const char* caption, const char* text, int icon);

// Shows one box and waits until it is dismissed; returns MESSAGE_BOX_OK.
int platform_message_box(const char* caption, const char* text, int icon);

// Installs the implementation; null restores the stderr default.
void platform_set_message_box(MessageBoxFn fn);

// The stderr default: "caption: text" on stderr.
int stderr_message_box(const char* caption, const char* text, int icon);
