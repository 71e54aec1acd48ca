// The two modal dialogs over Qt, built from the templates in res/: dialog
// units through the dialog font's own metrics, widened where a text would
// not fit, and radio buttons whose check marks only the dialog procedure
// and the auto radio click change.
#pragma once

#include <Qt>

#include "platform/window_ops.h"

class QWidget;

// Runs template `template_id` modally over `owner` (which keeps animating)
// with `proc`; returns the code given to qt_end_dialog.
int qt_run_dialog(QWidget* owner, int template_id, DialogProc proc);
int qt_end_dialog(DialogRef* dialog, int code);
int qt_check_dialog_button(DialogRef* dialog, int id, int checked);
int qt_is_dialog_button_checked(DialogRef* dialog, int id);
int qt_enable_dialog_item(DialogRef* dialog, int id, int enabled);

// Ends every open dialog as its close box does (the session is ending).
void qt_end_open_dialogs(void);

// The flags of every dialog and message box: a title and a close box, no
// minimise or maximise box.
Qt::WindowFlags qt_dialog_flags(void);

// Dialogs have only a close box, but a window manager may offer to minimise
// them all the same (openbox draws its theme's buttons whatever the window
// asks, and iconifies the owner with its dialog): a minimised `dialog` comes
// straight back, with the window it belongs to.
void qt_dialog_stay_shown(QWidget* dialog);
