// The installed WindowOps table and the thin wrappers through which the
// logic reaches it; a missing table or entry fails softly.
#include "platform/window_ops.h"

#include <atomic>

#include "res/resources.h"

// Keeps one process-wide pointer to the table of window operations and routes every wrapper call
// through it. Each wrapper looks its entry up anew through OP, so a table installed later takes
// effect from the next call. A present entry gets the arguments unchanged and its result is passed
// back as it is; otherwise the wrapper answers with a fixed fallback. Calls made before the first
// install get that fallback too.
static std::atomic<const WindowOps*> installed{nullptr};

// Only the pointer is stored, so the table must stay alive while it is installed; null takes the
// table away again.
void window_ops_install(const WindowOps* ops) { installed.store(ops); }

const WindowOps* window_ops(void) { return installed.load(); }

// The entry `field` of the installed table, or null.
#define OP(field) (installed.load() ? installed.load()->field : nullptr)

int window_screen_size(int* width, int* height)
{
    auto op = OP(screen_size);
    // On the fallback, width and height are not written, so the caller must check the status
    // before using them.
    return op ? op(width, height) : WINDOW_FAILED;
}

int window_create(int x, int y, int width, int height, const char* title)
{
    auto op = OP(create_window);
    return op ? op(x, y, width, height, title) : WINDOW_FAILED;
}

int window_load_menu(void)
{
    auto op = OP(load_menu);
    return op ? op() : WINDOW_FAILED;
}

int window_accept_drops(int on)
{
    auto op = OP(accept_drops);
    return op ? op(on) : WINDOW_FAILED;
}

int window_show(void)
{
    auto op = OP(show_window);
    return op ? op() : WINDOW_FAILED;
}

int window_create_small_font(void)
{
    auto op = OP(create_small_font);
    return op ? op() : WINDOW_FAILED;
}

int window_start_timer(int milliseconds)
{
    auto op = OP(start_timer);
    return op ? op(milliseconds) : WINDOW_FAILED;
}

int window_load_picture(int slot, int resource_id)
{
    auto op = OP(load_picture);
    return op ? op(slot, resource_id) : WINDOW_FAILED;
}

void window_release_picture(int slot)
{
    if (auto op = OP(release_picture))
        op(slot);
}

int window_run_message_loop(void)
{
    auto op = OP(run_message_loop);
    // Without an entry this returns 0 at once, the same value as a loop ended by window_quit(0).
    return op ? op() : 0;
}

void window_quit(int code)
{
    if (auto op = OP(quit))
        op(code);
}

int window_origin(int* x, int* y)
{
    auto op = OP(window_origin);
    return op ? op(x, y) : WINDOW_FAILED;
}

int window_client_to_screen(int* x, int* y)
{
    auto op = OP(client_to_screen);
    // The point is converted in place; on the fallback x and y still hold client coordinates.
    return op ? op(x, y) : WINDOW_FAILED;
}

int window_move(int x, int y)
{
    auto op = OP(move_window);
    return op ? op(x, y) : WINDOW_FAILED;
}

int window_set_topmost(int on)
{
    auto op = OP(set_topmost);
    return op ? op(on) : WINDOW_FAILED;
}

int window_set_capture(int on)
{
    auto op = OP(set_capture);
    return op ? op(on) : WINDOW_FAILED;
}

int window_invalidate(void)
{
    auto op = OP(invalidate);
    return op ? op() : WINDOW_FAILED;
}

int window_check_menu_item(int command, int checked)
{
    auto op = OP(check_menu_item);
    return op ? op(command, checked) : WINDOW_FAILED;
}

int window_menu_item_state(int command)
{
    auto op = OP(menu_item_state);
    // WINDOW_FAILED is -1, which a caller testing for nonzero would take as checked, so the
    // fallback is a real state.
    return op ? op(command) : MENU_UNCHECKED;
}

int window_track_popup_menu(int x, int y)
{
    auto op = OP(track_popup_menu);
    return op ? op(x, y) : WINDOW_FAILED;
}

int window_run_dialog(int template_id, DialogProc proc)
{
    auto op = OP(run_dialog);
    // The dialog's own end code comes back here, so ending one with -1 would look the same as no
    // dialog having run.
    return op ? op(template_id, proc) : WINDOW_FAILED;
}

int window_end_dialog(DialogRef* dialog, int code)
{
    auto op = OP(end_dialog);
    return op ? op(dialog, code) : WINDOW_FAILED;
}

int window_check_dialog_button(DialogRef* dialog, int id, int checked)
{
    auto op = OP(check_dialog_button);
    return op ? op(dialog, id, checked) : WINDOW_FAILED;
}

int window_is_dialog_button_checked(DialogRef* dialog, int id)
{
    auto op = OP(is_dialog_button_checked);
    // Zero rather than WINDOW_FAILED, because -1 would count as true in a plain condition.
    return op ? op(dialog, id) : 0;
}

int window_enable_dialog_item(DialogRef* dialog, int id, int enabled)
{
    auto op = OP(enable_dialog_item);
    return op ? op(dialog, id, enabled) : WINDOW_FAILED;
}
