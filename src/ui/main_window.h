// The main window's behaviour, without a window system: start-up, placement,
// painting as a plan of what to draw, the animation, dragging, the popup
// menu's commands and file drops. It acts through the installed WindowOps.
#pragma once

#include <cstdint>

#include "job/shared_status.h"

enum { MAIN_WINDOW_SIZE = 130 }; // outer pixels, both ways
enum { TIMER_PERIOD_MS = 80 };

// Runs the whole program once the WindowOps are installed: the settings
// folder worked out (config_paths.h) and the settings loaded,
// window placed, created and shown, font, timer, the saved toggles and the
// JobSettings applied, pictures loaded, the message loop; pictures released
// at its end. When the loop ends, a walk of dropped folders still under way
// queues nothing more and is given up to END_WAIT_MS to end; while a file
// is being decoded, the stop request is raised and the worker given up to
// END_WAIT_MS to close that file, and a close under way
// (output_closes_running) all the time it takes, before returning. Returns
// the message loop's code.
int main_window_run(void);

// Give up waiting for the worker at the end after this long.
enum { END_WAIT_MS = 2000 };

// One coordinate of the start-up placement against the primary screen's
// size on that axis.
int32_t placement_coordinate(int32_t saved, int32_t screen_size);

enum MainWindowEventType {
    MAIN_EVENT_TIMER,
    MAIN_EVENT_LBUTTON_DOWN, // x, y: client coordinates
    MAIN_EVENT_MOUSE_MOVE,   // x, y: client coordinates, may be negative under capture
    MAIN_EVENT_LBUTTON_UP,
    MAIN_EVENT_CAPTURE_LOST,
    MAIN_EVENT_RBUTTON_UP, // x, y: client coordinates
    MAIN_EVENT_COMMAND,    // command: a menu command id
    MAIN_EVENT_DROP,       // paths, path_count: the dropped local paths (files, folders), in order
    MAIN_EVENT_CLOSE,      // the window is being destroyed other than by Exit
};

struct MainWindowEvent {
    int type;
    int x, y;
    int command;
    const char* const* paths;
    int path_count;
};

// Handles one event on the UI thread. Returns 0.
int main_window_event(const MainWindowEvent* event);

struct PaintRect {
    int left, top, right, bottom; // right and bottom exclusive
};

enum PaintFont { PAINT_FONT_DEFAULT, PAINT_FONT_SMALL };

// Room for the label: three spaces, 76 characters of up to 4 bytes, NUL.
enum { PAINT_TEXT_BYTES = 3 + 76 * 4 + 1 };

struct PaintText {
    char text[PAINT_TEXT_BYTES]; // UTF-8
    PaintRect rect;              // drawn into, at its top, clipped to it
    int font;                    // PaintFont
    int centered;                // 1: centred across the rect; 0: left-aligned
    int opaque;                  // 1: white background behind the text; 0: none
};

struct PaintInput {
    int client_width, client_height; // the client area in pixels
    int frame;                       // 0..7
    int pictures_loaded;             // 0 on the first paint
    StatusReading status;
    int small_font_height; // pixels
};

// What to draw, back to front: the white client, the texts, the picture, the
// two bars (light grey file bar, dark grey queue bar), then the label.
struct PaintPlan {
    int width, height;  // W and H: client right + 1, bottom + 1
    PaintRect client;   // filled white
    PaintText texts[2]; // "Drop Files Here", "For Decoding"
    int picture;        // the frame slot to draw, or -1 for none
    int picture_x, picture_y;
    PaintRect file_bar; // right == left when empty
    PaintRect queue_bar;
    int has_label;
    PaintText label; // over the file bar, in the small font
};

// Pure: the same input always gives the same plan.
void main_window_paint_plan(const PaintInput* input, PaintPlan* plan);

// The two menu toggles: the item's check mark (8 on, 0 off), the window's
// stacking or the error sink, and the setting, all from `value`.
void set_always_on_top(int32_t value);
void set_errors_to_log(int32_t value);

// The frame the window shows now, and whether the pictures are loaded (for
// the Qt side's paint).
int main_window_frame(void);
int main_window_pictures_loaded(void);

// The label for a path: "   " and the part after the last "/", at most 76
// characters of it; a longer name keeps its start and its extension around
// an ellipsis. Never cuts a UTF-8 character. `out` has PAINT_TEXT_BYTES.
void name_label(const char* path, char* out);

// Test hook: the longest wait for the worker at the end (END_WAIT_MS by
// default; a negative value restores it).
void main_window_set_end_wait(int milliseconds);
