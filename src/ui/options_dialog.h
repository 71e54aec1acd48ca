// The options and About dialogs' procedure, over the dialog operations of
// WindowOps: the initial check marks from the settings, the enabling rules
// of the Playback and Decode to File clicks, Accept, OK and close.
#pragma once

#include "platform/window_ops.h"

// End codes.
enum { DIALOG_END_CLOSED = -1, DIALOG_END_ACCEPTED = -2, DIALOG_END_ABOUT_OK = -7 };

// Serves templates 101 and 102 alike. TRUE (1) for an event that ended the
// dialog through a button (Accept, OK), FALSE (0) for everything else.
int options_dialog_proc(DialogRef* dialog, int event, int id);
