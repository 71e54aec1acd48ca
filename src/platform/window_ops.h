// The window-system operations the desktop program's logic needs: one main
// window, its popup menu, modal dialogs built from the templates in
// res/resources.h, a timer and a message loop. The Qt side is one
// implementation; tests/fakes has a recording fake. Every operation returns
// WINDOW_OK or WINDOW_FAILED unless it says otherwise.
#pragma once

enum { WINDOW_OK = 0, WINDOW_FAILED = -1 };

// A dialog while it runs; what it points at belongs to the implementation.
struct DialogRef;

// Events a dialog gets from the implementation while run_dialog runs.
enum DialogEventType {
    DIALOG_EVENT_INIT,    // controls made from the template, not yet shown
    DIALOG_EVENT_COMMAND, // a button clicked (`id`), or the Esc key (DIALOG_ID_CANCEL)
    DIALOG_EVENT_CLOSE,   // the caption's close box, or Alt+F4 inside the dialog
};

enum { DIALOG_ID_CANCEL = 2 };

// The dialog procedure: TRUE (1) when the event ended the dialog through a
// button, FALSE (0) otherwise.
typedef int (*DialogProc)(DialogRef* dialog, int event, int id);

struct WindowOps {
    // The primary screen's size in pixels.
    int (*screen_size)(int* width, int* height);
    // Makes the one main window: frameless, `width` by `height` outer pixels
    // at (x, y), with `title` for the task bar and the icon. Not shown yet.
    int (*create_window)(int x, int y, int width, int height, const char* title);
    // Loads the popup menu (menu 124) so that its items can be checked.
    int (*load_menu)(void);
    // Lets the window take file drops; they arrive as drop events.
    int (*accept_drops)(int on);
    // Shows the window, then paints it once before returning.
    int (*show_window)(void);
    // The small font (10-pixel sans-serif) for the name label.
    int (*create_small_font)(void);
    // Starts the repeating timer; ticks arrive as timer events.
    int (*start_timer)(int milliseconds);
    // Loads bitmap `resource_id` into picture slot `slot` (0..7).
    int (*load_picture)(int slot, int resource_id);
    void (*release_picture)(int slot);
    // Runs until quit; returns the code given to quit.
    int (*run_message_loop)(void);
    // Ends the message loop with `code` once the current event is handled.
    void (*quit)(int code);

    // The window's top-left corner, and a client point turned into a screen point.
    int (*window_origin)(int* x, int* y);
    int (*client_to_screen)(int* x, int* y);
    // Moves the window's top-left corner to (x, y); size and stacking stay.
    int (*move_window)(int x, int y);
    // Keeps the window above the others (on) or not; it stays where it is,
    // shown and taking input.
    int (*set_topmost)(int on);
    // Mouse capture: while on, moves and the button release come to the
    // window wherever the cursor is.
    int (*set_capture)(int on);
    // Repaints the whole client area soon, without erasing it first.
    int (*invalidate)(void);

    // Popup menu items by command id.
    int (*check_menu_item)(int command, int checked);
    // MENU_CHECKED (8) or MENU_UNCHECKED (0).
    int (*menu_item_state)(int command);
    // Shows the popup with its top-left corner at the screen point; a chosen
    // item arrives as a command event.
    int (*track_popup_menu)(int x, int y);

    // Runs dialog template `template_id` modally with `proc`; returns the
    // code given to end_dialog. The main window keeps its timer meanwhile.
    int (*run_dialog)(int template_id, DialogProc proc);
    int (*end_dialog)(DialogRef* dialog, int code);
    // Checks or unchecks one button alone; no other button changes.
    int (*check_dialog_button)(DialogRef* dialog, int id, int checked);
    // 1 when checked, 0 otherwise.
    int (*is_dialog_button_checked)(DialogRef* dialog, int id);
    int (*enable_dialog_item)(DialogRef* dialog, int id, int enabled);
};

// Installs the implementation (the Qt one, or a fake in tests).
void window_ops_install(const WindowOps* ops);
const WindowOps* window_ops(void);

// Thin wrappers the logic calls: each forwards to the installed table and
// returns WINDOW_FAILED (or 0, or does nothing) when no table or no entry is
// there, so a partial implementation fails softly instead of crashing.
int window_screen_size(int* width, int* height);
int window_create(int x, int y, int width, int height, const char* title);
int window_load_menu(void);
int window_accept_drops(int on);
int window_show(void);
int window_create_small_font(void);
int window_start_timer(int milliseconds);
int window_load_picture(int slot, int resource_id);
void window_release_picture(int slot);
int window_run_message_loop(void);
void window_quit(int code);
int window_origin(int* x, int* y);
int window_client_to_screen(int* x, int* y);
int window_move(int x, int y);
int window_set_topmost(int on);
int window_set_capture(int on);
int window_invalidate(void);
int window_check_menu_item(int command, int checked);
int window_menu_item_state(int command); // MENU_UNCHECKED when unknown
int window_track_popup_menu(int x, int y);
int window_run_dialog(int template_id, DialogProc proc);
int window_end_dialog(DialogRef* dialog, int code);
int window_check_dialog_button(DialogRef* dialog, int id, int checked);
int window_is_dialog_button_checked(DialogRef* dialog, int id); // 0 when unknown
int window_enable_dialog_item(DialogRef* dialog, int id, int enabled);
