// The message box service over Qt. The worker calls it; the box is made on
// the GUI thread, without an owner and not modal, so the main window stays
// responsive, and the caller waits until OK is pressed.
#pragma once

// The MessageBoxFn to install with platform_set_message_box.
int qt_message_box(const char* caption, const char* text, int icon);

// GUI thread: the program is ending. Open boxes close, waiting callers
// return, and later calls return at once.
void qt_message_boxes_release(void);
