// A recording fake of WindowOps. It logs every call in order, holds the
// window's position, the popup menu's check marks and each dialog button's
// checked and enabled state (starting from the template), and plays a
// scripted user against each dialog. It leaves out drawing, fonts, the
// timer's clock and real input: the test sends the main window's events
// itself from inside the message loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct FakeWindowCall {
    std::string name;
    int a, b, c; // the call's integer arguments, in order (0 when unused)
};

// What the scripted user does in a dialog.
enum FakeDialogActionKind {
    FAKE_CLICK,     // clicks button `id` (ignored when it is disabled or missing); a check box turns over
    FAKE_ESC,       // presses Esc: the cancel command
    FAKE_CLOSE_BOX, // the caption's close box
};

struct FakeDialogAction {
    int kind;
    int id;
};

// A dialog's buttons as they stood when it ended.
struct FakeButton {
    int id;
    int checked;
    int enabled;
};

struct FakeDialogRun {
    int template_id;
    int end_code;                    // FAKE_DIALOG_NOT_ENDED when the script ran out
    std::vector<FakeButton> buttons; // template order
    std::vector<int> results;        // the procedure's result for each event, INIT first
    int clicks_ignored;              // clicks on disabled or missing buttons

    int checked(int id) const; // -1 for a missing button
    int enabled(int id) const;
    std::vector<int> checked_ids() const;
};

enum { FAKE_DIALOG_NOT_ENDED = -1000 };

// Installs the fake as the WindowOps and resets all its state.
void fake_window_install(void);
void fake_window_reset(void);

const std::vector<FakeWindowCall>& fake_window_calls(void);
// The names of the calls in order, joined by ",".
std::string fake_window_call_names(void);
void fake_window_clear_calls(void);

void fake_window_set_screen(int width, int height);
// The frame's width between the window's corner and its client area.
void fake_window_set_frame(int pixels);
void fake_window_position(int* x, int* y);
int fake_window_topmost(void);
int fake_window_capture(void);
int fake_window_menu_checked(int command);

// Runs inside run_message_loop; the loop returns the code given to quit, or
// FAKE_LOOP_NOT_QUIT when the script returns without a quit.
void fake_window_set_message_loop(std::function<void()> script);
enum { FAKE_LOOP_NOT_QUIT = -999 };
int fake_window_quit_called(void);
// Called with each call's name as it is recorded, before the call acts.
void fake_window_set_on_call(std::function<void(const std::string& name)> hook);

// The user's actions for the next run_dialog calls, one list per call.
void fake_window_script_dialog(std::vector<FakeDialogAction> actions);
const std::vector<FakeDialogRun>& fake_window_dialog_runs(void);
