// The recording WindowOps fake and its scripted dialog user.
#include "fakes/fake_window_ops.h"

#include <deque>

#include "platform/window_ops.h"
#include "res/resources.h"

// Stands in for the window system in tests by serving the WindowOps table from plain memory. Each
// operation first logs itself through record, then reads or changes the one shared state object,
// which the fake_window_ functions let a test prepare and inspect. run_message_loop and run_dialog
// run the test's scripts synchronously on the caller's stack, so no real events are involved. A
// DialogRef ties a dialog procedure's calls to the run in progress; it points at locals of
// run_dialog and must not be kept after that returns. Install first and prepare afterwards, since
// installing resets the state.
struct DialogRef {
    const DialogTemplate* templ;
    FakeDialogRun* run;
    int ended;
};

namespace {

struct FakeState {
    std::vector<FakeWindowCall> calls;
    int screen_width = 1280, screen_height = 1024;
    int frame = 3;
    int x = 0, y = 0;
    int topmost = 0;
    int capture = 0;
    int menu_loaded = 0;
    // Filled only by load_menu; until then no command is known.
    std::vector<std::pair<int, int>> menu_checks; // command, checked
    int quit_called = 0;
    int quit_code = 0;
    std::function<void()> loop_script;
    std::function<void(const std::string&)> on_call;
    // Consumed from the front, one list per run_dialog call that finds its template.
    std::deque<std::vector<FakeDialogAction>> dialog_scripts;
    std::vector<FakeDialogRun> dialog_runs;
};

FakeState state;

// Logs before calling the hook, so a hook that reads the call list already finds this call at its
// end, while the operation's own effect is still to come.
void record(const char* name, int a = 0, int b = 0, int c = 0)
{
    state.calls.push_back(FakeWindowCall{name, a, b, c});
    if (state.on_call)
        state.on_call(name);
}

// The pointer leads into the vector, so it must not be held across a load_menu, which refills it.
int* menu_check(int command)
{
    for (auto& [cmd, checked] : state.menu_checks)
        if (cmd == command)
            return &checked;
    return nullptr;
}

FakeButton* button(DialogRef* d, int id)
{
    for (FakeButton& b : d->run->buttons)
        if (b.id == id)
            return &b;
    return nullptr;
}

int screen_size(int* w, int* h)
{
    record("screen_size");
    *w = state.screen_width;
    *h = state.screen_height;
    return WINDOW_OK;
}

int create_window(int x, int y, int w, int h, const char*)
{
    // Four numbers must fit in three arguments, so width and height share the last one: 300 by 200
    // is logged as 3000200. They can be told apart only while the height is below 10000.
    record("create_window", x, y, w * 10000 + h);
    state.x = x;
    state.y = y;
    return WINDOW_OK;
}

int load_menu(void)
{
    record("load_menu");
    state.menu_loaded = 1;
    // Loading again starts from unchecked items instead of adding duplicates.
    state.menu_checks.clear();
    for (int i = 0; i < main_menu_item_count; i++)
        if (main_menu_items[i].command)
            state.menu_checks.push_back({main_menu_items[i].command, 0});
    return WINDOW_OK;
}

int accept_drops(int on)
{
    record("accept_drops", on);
    return WINDOW_OK;
}

int show_window(void)
{
    record("show_window");
    return WINDOW_OK;
}

int create_small_font(void)
{
    record("create_small_font");
    return WINDOW_OK;
}

int start_timer(int ms)
{
    record("start_timer", ms);
    return WINDOW_OK;
}

int load_picture(int slot, int id)
{
    record("load_picture", slot, id);
    return WINDOW_OK;
}

void release_picture(int slot) { record("release_picture", slot); }

int run_message_loop(void)
{
    record("run_message_loop");
    if (state.loop_script)
        state.loop_script();
    // The quit flag stays set until a reset, so a later loop without its own quit still returns
    // the earlier code.
    return state.quit_called ? state.quit_code : FAKE_LOOP_NOT_QUIT;
}

void quit(int code)
{
    record("quit", code);
    // The first code wins: quit(2) followed by quit(0) makes the loop return 2.
    if (!state.quit_called)
        state.quit_code = code;
    state.quit_called = 1;
}

int window_origin_op(int* x, int* y)
{
    record("window_origin");
    *x = state.x;
    *y = state.y;
    return WINDOW_OK;
}

int client_to_screen(int* x, int* y)
{
    // Logs the client coordinates as passed in, before they are converted. With the window at x
    // 100 and a frame of 3, client x 10 becomes 113.
    record("client_to_screen", *x, *y);
    *x += state.x + state.frame;
    *y += state.y + state.frame;
    return WINDOW_OK;
}

int move_window(int x, int y)
{
    record("move_window", x, y);
    state.x = x;
    state.y = y;
    return WINDOW_OK;
}

int set_topmost(int on)
{
    record("set_topmost", on);
    state.topmost = on;
    return WINDOW_OK;
}

int set_capture(int on)
{
    record("set_capture", on);
    state.capture = on;
    return WINDOW_OK;
}

int invalidate(void)
{
    record("invalidate");
    return WINDOW_OK;
}

int check_menu_item(int command, int checked)
{
    record("check_menu_item", command, checked);
    int* c = menu_check(command);
    // An unknown command fails, but the attempt is already in the log.
    if (!c)
        return WINDOW_FAILED;
    *c = checked ? 1 : 0;
    return WINDOW_OK;
}

int menu_item_state(int command)
{
    record("menu_item_state", command);
    int* c = menu_check(command);
    // An unknown command reads as unchecked here; fake_window_menu_checked tells the two apart
    // with -1.
    return c && *c ? MENU_CHECKED : MENU_UNCHECKED;
}

int track_popup_menu(int x, int y)
{
    record("track_popup_menu", x, y);
    return WINDOW_OK;
}

// A user's click on an auto radio button checks it and clears the rest of
// its group: from the group start at or before it to the next group start.
void click_radio(DialogRef* d, int index)
{
    // With group starts at controls 0 and 3, a click on control 1 gives first = 0 and end = 3, so
    // radios 0 to 2 are updated and control 3 keeps its state. Without a group start on either
    // side, the range stops at the ends of the template.
    const DialogControl* c = d->templ->controls;
    int first = index;
    while (first > 0 && !c[first].group_start)
        first--;
    int end = index + 1;
    while (end < d->templ->control_count && !c[end].group_start)
        end++;
    for (int i = first; i < end; i++)
        if (c[i].kind == CONTROL_AUTO_RADIO)
            if (FakeButton* b = button(d, c[i].id))
                b->checked = (i == index);
}

int run_dialog(int template_id, DialogProc proc)
{
    record("run_dialog", template_id);
    // An unknown template fails before a script is taken, so the next list stays queued and no run
    // is recorded.
    const DialogTemplate* t = find_dialog_template(template_id);
    if (!t)
        return WINDOW_FAILED;
    FakeDialogRun run = FakeDialogRun{template_id, FAKE_DIALOG_NOT_ENDED, {}, {}, 0};
    // The list is complete before the procedure first runs and does not grow later, so pointers
    // from button stay good for the whole run.
    for (int i = 0; i < t->control_count; i++)
        if (t->controls[i].id != CONTROL_NO_ID)
            run.buttons.push_back(FakeButton{t->controls[i].id, 0, !t->controls[i].disabled});
    DialogRef ref{t, &run, 0};

    std::vector<FakeDialogAction> script;
    if (!state.dialog_scripts.empty()) {
        script = state.dialog_scripts.front();
        // Taken off the queue before the procedure runs, so a dialog opened from inside it gets
        // the next list.
        state.dialog_scripts.pop_front();
    }
    // INIT is sent even without a script. If the procedure ends the dialog here, the loop below
    // plays none of the actions.
    run.results.push_back(proc(&ref, DIALOG_EVENT_INIT, 0));
    for (const FakeDialogAction& a : script) {
        if (ref.ended)
            break;
        if (a.kind == FAKE_CLICK) {
            int index = dialog_control_index(t, a.id);
            FakeButton* b = button(&ref, a.id);
            // An ignored click never reaches the procedure and adds nothing to results, so results
            // can be shorter than the script.
            if (index < 0 || !b || !b->enabled) {
                run.clicks_ignored++;
                continue;
            }
            // The button changes before the command is sent, so the procedure already reads the
            // new state.
            if (t->controls[index].kind == CONTROL_AUTO_RADIO)
                click_radio(&ref, index);
            else if (t->controls[index].kind == CONTROL_AUTO_CHECKBOX)
                b->checked = !b->checked;
            run.results.push_back(proc(&ref, DIALOG_EVENT_COMMAND, a.id));
        } else if (a.kind == FAKE_ESC) {
            // Sent straight to the procedure, whether or not the template has an enabled cancel
            // button. The dialog ends only if the procedure calls end_dialog.
            run.results.push_back(proc(&ref, DIALOG_EVENT_COMMAND, DIALOG_ID_CANCEL));
        } else {
            run.results.push_back(proc(&ref, DIALOG_EVENT_CLOSE, 0));
        }
    }
    // Stored on completion, so a nested dialog's run comes before that of the dialog that opened
    // it.
    state.dialog_runs.push_back(run);
    return run.end_code;
}

int end_dialog(DialogRef* d, int code)
{
    record("end_dialog", code);
    // Only sets a mark: the procedure carries on to its return, and run_dialog stops before the
    // next action. A second call replaces the code, unlike quit.
    d->ended = 1;
    d->run->end_code = code;
    return WINDOW_OK;
}

int check_dialog_button(DialogRef* d, int id, int checked)
{
    record("check_dialog_button", id, checked);
    FakeButton* b = button(d, id);
    if (!b)
        return WINDOW_FAILED;
    // Sets this one button only. Other radios in its group keep their marks, unlike after a
    // scripted click.
    b->checked = checked ? 1 : 0;
    return WINDOW_OK;
}

int is_dialog_button_checked(DialogRef* d, int id)
{
    record("is_dialog_button_checked", id);
    FakeButton* b = button(d, id);
    // A missing button reads as 0, the same as an unchecked one.
    return b && b->checked;
}

int enable_dialog_item(DialogRef* d, int id, int enabled)
{
    record("enable_dialog_item", id, enabled);
    FakeButton* b = button(d, id);
    if (!b)
        return WINDOW_FAILED;
    b->enabled = enabled ? 1 : 0;
    return WINDOW_OK;
}

// Entries are matched by position, so they must follow the member order of WindowOps. Several
// share a signature, such as accept_drops and start_timer, and swapping those would still compile.
const WindowOps fake_ops = {
    screen_size,
    create_window,
    load_menu,
    accept_drops,
    show_window,
    create_small_font,
    start_timer,
    load_picture,
    release_picture,
    run_message_loop,
    quit,
    window_origin_op,
    client_to_screen,
    move_window,
    set_topmost,
    set_capture,
    invalidate,
    check_menu_item,
    menu_item_state,
    track_popup_menu,
    run_dialog,
    end_dialog,
    check_dialog_button,
    is_dialog_button_checked,
    enable_dialog_item,
};

} // namespace

static const FakeButton* find_button(const std::vector<FakeButton>& buttons, int id)
{
    for (const FakeButton& b : buttons)
        if (b.id == id)
            return &b;
    return nullptr;
}

int FakeDialogRun::checked(int id) const
{
    const FakeButton* b = find_button(buttons, id);
    return b ? b->checked : -1;
}

int FakeDialogRun::enabled(int id) const
{
    const FakeButton* b = find_button(buttons, id);
    return b ? b->enabled : -1;
}

// The ids come in template order, not in the order they were clicked.
std::vector<int> FakeDialogRun::checked_ids() const
{
    std::vector<int> ids;
    for (const FakeButton& b : buttons)
        if (b.checked)
            ids.push_back(b.id);
    return ids;
}

// Also drops the hook, the loop script and unused dialog scripts, and restores the default screen
// and frame sizes.
void fake_window_reset(void) { state = FakeState{}; }

void fake_window_install(void)
{
    fake_window_reset();
    window_ops_install(&fake_ops);
}

const std::vector<FakeWindowCall>& fake_window_calls(void) { return state.calls; }

std::string fake_window_call_names(void)
{
    std::string names;
    for (const FakeWindowCall& c : state.calls) {
        if (!names.empty())
            names += ",";
        names += c.name;
    }
    return names;
}

// Clears only the log; position, menu marks and scripts remain, so a test can look at the calls of
// its next step alone.
void fake_window_clear_calls(void) { state.calls.clear(); }

void fake_window_set_screen(int width, int height)
{
    state.screen_width = width;
    state.screen_height = height;
}

void fake_window_set_frame(int pixels) { state.frame = pixels; }

void fake_window_position(int* x, int* y)
{
    *x = state.x;
    *y = state.y;
}

int fake_window_topmost(void) { return state.topmost; }
int fake_window_capture(void) { return state.capture; }

int fake_window_menu_checked(int command)
{
    int* c = menu_check(command);
    return c ? *c : -1;
}

// The script stays in place after running, so each further run_message_loop plays it again.
void fake_window_set_message_loop(std::function<void()> script) { state.loop_script = std::move(script); }
int fake_window_quit_called(void) { return state.quit_called; }
void fake_window_set_on_call(std::function<void(const std::string&)> hook)
{
    state.on_call = std::move(hook);
}

void fake_window_script_dialog(std::vector<FakeDialogAction> actions)
{
    state.dialog_scripts.push_back(std::move(actions));
}

const std::vector<FakeDialogRun>& fake_window_dialog_runs(void) { return state.dialog_runs; }
