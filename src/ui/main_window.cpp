// The main window's behaviour over WindowOps: start-up in its fixed order,
// placement, the paint plan, the animation, dragging, the popup menu's
// commands, file drops, and the two ways of ending.
#include "ui/main_window.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "config/config_paths.h"
#include "config/error_report.h"
#include "config/settings.h"
#include "decode/file_names.h"
#include "output/output_file.h"
#include "platform/utf8.h"
#include "platform/window_ops.h"
#include "res/resources.h"
#include "ui/folder_walk.h"
#include "ui/options_dialog.h"
#include "worker/worker.h"

enum { FRAME_COUNT = BITMAP_FRAME_COUNT };

// UI thread only.
static int frame_index = 0;
static int pictures_loaded = 0;
static int dragging = 0;
static int grab_x = 0, grab_y = 0;
static int end_wait_ms = END_WAIT_MS;

int32_t placement_coordinate(int32_t saved, int32_t screen_size)
{
    int32_t p = saved;
    if (p >= screen_size - MAIN_WINDOW_SIZE)
        p = screen_size - MAIN_WINDOW_SIZE;
    if (p <= 0)
        p = 0;
    return p;
}

void set_always_on_top(int32_t value)
{
    window_check_menu_item(CMD_ALWAYS_ON_TOP, value != 0);
    window_set_topmost(value != 0);
    settings.Always_on_top = value;
}

void set_errors_to_log(int32_t value)
{
    window_check_menu_item(CMD_ERRORS_TO_LOG, value != 0);
    settings.Logerr = value;
    select_error_sink(value);
}

int main_window_frame(void) { return frame_index; }

int main_window_pictures_loaded(void) { return pictures_loaded; }

void main_window_set_end_wait(int milliseconds)
{
    end_wait_ms = milliseconds < 0 ? END_WAIT_MS : milliseconds;
}

// A decode that is still writing when the program ends is asked to stop and
// given a moment to close its file, so the file on disk stays valid. A close
// under way is waited for to its end, past that moment: a WAV past 4 GiB on
// a filesystem that cannot insert a block moves its samples for the RF64
// header, which takes a while, and cut off there it would be lost. (A close
// reports its failures only after it, so no message box holds it up.) The
// stop also drops whatever is still queued.
static void let_the_worker_finish(void)
{
    worker_stop();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(end_wait_ms);
    while (shared_status.decoding.load() &&
           (std::chrono::steady_clock::now() < deadline || output_closes_running() > 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

int main_window_run(void)
{
    frame_index = 0;
    pictures_loaded = 0;
    dragging = 0;

    config_paths_resolve(1);
    settings_load();

    int screen_width = 0, screen_height = 0;
    window_screen_size(&screen_width, &screen_height);
    int x = placement_coordinate(settings.Window_X, screen_width);
    int y = placement_coordinate(settings.Window_Y, screen_height);

    window_create(x, y, MAIN_WINDOW_SIZE, MAIN_WINDOW_SIZE, "Brindlewok");
    window_load_menu();
    worker_start();
    window_accept_drops(1);

    // The first paint happens here, before the pictures are loaded.
    window_show();
    window_create_small_font();
    window_start_timer(TIMER_PERIOD_MS);
    set_always_on_top(settings.Always_on_top);
    set_errors_to_log(settings.Logerr);
    set_job_decode_mode(settings.DecodeMode);
    set_job_output_format(settings.OutputFormat);
    set_job_file_type(settings.FileType);
    set_job_object_type(settings.ObjectType);
    set_job_exact_length(settings.ExactLength);
    set_job_tags(settings.Tags);
    set_job_split_chapters(settings.SplitChapters);
    for (int i = 0; i < FRAME_COUNT; i++)
        window_load_picture(i, BITMAP_FRAME_FIRST + i);
    pictures_loaded = 1;
    frame_index = 0;

    // A settings file passed over at start (config_paths.h) is told once,
    // where errors go. From a thread of its own, as the worker reports: a
    // message box then leaves the window working, and the end of the
    // program dismisses it.
    std::thread notice_thread;
    if (const char* notice = config_paths_notice())
        notice_thread = std::thread([notice] {
            set_thread_error_file_name(NO_ERROR_FILE_NAME);
            current_error_sink()("%s", notice);
        });

    int code = window_run_message_loop();
    if (notice_thread.joinable())
        notice_thread.join();

    drop_walk_cancel();
    drop_walk_wait(end_wait_ms);
    if (shared_status.decoding.load())
        let_the_worker_finish();
    for (int i = 0; i < FRAME_COUNT; i++)
        window_release_picture(i);
    pictures_loaded = 0;
    return code;
}

static void on_timer(int decoding)
{
    // While idle the picture runs on to the resting frame and stays there.
    if (decoding || frame_index != 0)
        frame_index = (frame_index + 1) % FRAME_COUNT;
    window_invalidate();
}

static void on_button_down(int x, int y)
{
    int sx = x, sy = y, wx = 0, wy = 0;
    window_client_to_screen(&sx, &sy);
    window_origin(&wx, &wy);
    grab_x = sx - wx;
    grab_y = sy - wy;
    dragging = 1;
    window_set_capture(1);
}

static void on_mouse_move(int x, int y)
{
    if (!dragging)
        return;
    int sx = x, sy = y;
    window_client_to_screen(&sx, &sy);
    int left = sx - grab_x;
    int top = sy - grab_y;
    window_move(left, top);
    settings.Window_X = left;
    settings.Window_Y = top;
}

static void on_button_up(void)
{
    if (!dragging)
        return;
    // Cleared first: releasing the capture reports a capture loss, which
    // must then find nothing to do.
    dragging = 0;
    window_set_capture(0);
}

// The inverse of the item's check mark, as the toggles store it.
static int32_t toggled_value(int command)
{
    return (window_menu_item_state(command) & MENU_CHECKED) ? MENU_UNCHECKED : MENU_CHECKED;
}

static void on_command(int command)
{
    switch (command) {
    case CMD_DECODER_OPTIONS:
        window_run_dialog(DIALOG_OPTIONS, options_dialog_proc);
        break;
    case CMD_STOP_DECODING:
        // The folders still being walked are skipped like the files waiting.
        drop_walk_cancel();
        worker_stop();
        break;
    case CMD_ABOUT:
        window_run_dialog(DIALOG_ABOUT, options_dialog_proc);
        break;
    case CMD_ERRORS_TO_LOG:
        set_errors_to_log(toggled_value(CMD_ERRORS_TO_LOG));
        break;
    case CMD_ALWAYS_ON_TOP:
        set_always_on_top(toggled_value(CMD_ALWAYS_ON_TOP));
        break;
    case CMD_EXIT:
        settings_save(config_settings_path());
        shared_status.quit_request.store(1);
        window_quit(0);
        break;
    default:
        break;
    }
}

static int is_folder(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A drop's files are queued at once; its folders are walked on the walk
// thread, after them. While an earlier drop is still being walked, the
// whole drop goes there too, to keep its place after it. The stop request
// is left as it is: a stop still ending the current file must not be undone
// by a drop, and the worker lowers it when it starts the first path queued
// after the stop.
static void on_drop(const char* const* paths, int count)
{
    std::vector<std::string> files, folders;
    for (int i = 0; paths && i < count; i++) {
        if (is_folder(paths[i]))
            folders.push_back(paths[i]);
        else if (is_decodable_path(paths[i]))
            files.push_back(paths[i]);
    }
    if (!folders.empty() || drop_walk_busy()) {
        drop_walk_post(std::move(files), std::move(folders));
        return;
    }
    for (const std::string& f : files)
        queue_add_path(f.c_str());
}

int main_window_event(const MainWindowEvent* event)
{
    if (!event)
        return 0;
    switch (event->type) {
    case MAIN_EVENT_TIMER:
        on_timer(shared_status.decoding.load());
        break;
    case MAIN_EVENT_LBUTTON_DOWN:
        on_button_down(event->x, event->y);
        break;
    case MAIN_EVENT_MOUSE_MOVE:
        on_mouse_move(event->x, event->y);
        break;
    case MAIN_EVENT_LBUTTON_UP:
    case MAIN_EVENT_CAPTURE_LOST:
        on_button_up();
        break;
    case MAIN_EVENT_RBUTTON_UP: {
        int sx = event->x, sy = event->y;
        window_client_to_screen(&sx, &sy);
        window_track_popup_menu(sx, sy);
        break;
    }
    case MAIN_EVENT_COMMAND:
        on_command(event->command);
        break;
    case MAIN_EVENT_DROP:
        on_drop(event->paths, event->path_count);
        break;
    case MAIN_EVENT_CLOSE:
        // Ending without Exit: the settings file is not written.
        shared_status.quit_request.store(1);
        window_quit(0);
        break;
    default:
        break;
    }
    return 0;
}

// trunc(width * fraction) toward zero, kept within 0 .. width: a NaN or a
// negative fraction gives an empty bar, and anything past the width would
// not be shown anyway.
static int bar_right(int width, double fraction)
{
    double extent = static_cast<double>(width) * fraction;
    if (!(extent > 0.0))
        return 0;
    if (extent >= static_cast<double>(width))
        return width;
    return static_cast<int>(extent);
}

static void set_text(PaintText* t, const char* text, PaintRect rect, int font, int centered, int opaque)
{
    strncpy(t->text, text, sizeof t->text - 1);
    t->text[sizeof t->text - 1] = '\0';
    t->rect = rect;
    t->font = font;
    t->centered = centered;
    t->opaque = opaque;
}

void main_window_paint_plan(const PaintInput* in, PaintPlan* plan)
{
    memset(plan, 0, sizeof *plan);
    const int W = in->client_width + 1;
    const int H = in->client_height + 1;
    plan->width = W;
    plan->height = H;
    plan->client = PaintRect{0, 0, in->client_width, in->client_height};

    set_text(&plan->texts[0], "Drop Files Here", plan->client, PAINT_FONT_DEFAULT, 1, 1);
    set_text(&plan->texts[1], "For Decoding", PaintRect{0, H - 110, W, H - 25}, PAINT_FONT_DEFAULT, 1, 1);

    // The first paint comes before the pictures are loaded: no picture then.
    plan->picture = in->pictures_loaded && in->frame >= 0 && in->frame < FRAME_COUNT ? in->frame : -1;
    plan->picture_x = W / 2 - 33;
    plan->picture_y = H / 2 - 31;

    const StatusReading& s = in->status;
    plan->file_bar = PaintRect{0, H - 23, bar_right(W, s.fraction), H - 13};
    int queue_right = 0;
    if (s.files_total > 0) {
        // The counts' difference as an integer first; files remaining can
        // fall below 0, so it is taken in 64 bits.
        int64_t finished = static_cast<int64_t>(s.files_total) - s.files_remaining;
        double q = (static_cast<double>(finished) + s.fraction) / static_cast<double>(s.files_total);
        queue_right = bar_right(W, q);
    }
    plan->queue_bar = PaintRect{0, H - 12, queue_right, H - 2};

    // The label shows only over the filled part of the file bar, so an empty
    // bar shows no label at all.
    if (s.current_file_name && plan->file_bar.right > plan->file_bar.left) {
        plan->has_label = 1;
        name_label(s.current_file_name, plan->label.text);
        plan->label.rect = plan->file_bar;
        plan->label.font = PAINT_FONT_SMALL;
        plan->label.centered = 0;
        plan->label.opaque = 0;
    }
}

enum { LABEL_MAX_CHARS = 76, LABEL_MAX_EXTENSION_CHARS = LABEL_MAX_CHARS / 2 };

static const char REPLACEMENT[] = "\xEF\xBF\xBD"; // U+FFFD for a byte that is no character
static const char ELLIPSIS[] = "\xE2\x80\xA6";    // U+2026

// The characters of a name: each is a valid UTF-8 sequence or one stray byte.
struct NameChars {
    const unsigned char* bytes;
    size_t size;
};

static size_t count_chars(NameChars name, size_t from, size_t to)
{
    return utf8_count(reinterpret_cast<const char*>(name.bytes) + from, to - from);
}

// Appends up to `max_chars` characters of name[from, to) to `out` at `*used`
// (stray bytes as U+FFFD).
static void append_chars(NameChars name, size_t from, size_t to, size_t max_chars, char* out, size_t* used)
{
    for (size_t n = 0; from < to && n < max_chars; n++) {
        int len = utf8_sequence_length(name.bytes + from, to - from);
        if (len) {
            memcpy(out + *used, name.bytes + from, static_cast<size_t>(len));
            *used += static_cast<size_t>(len);
            from += static_cast<size_t>(len);
        } else {
            memcpy(out + *used, REPLACEMENT, 3);
            *used += 3;
            from++;
        }
    }
}

void name_label(const char* path, char* out)
{
    memcpy(out, "   ", 3);
    size_t used = 3;
    if (!path) {
        out[used] = '\0';
        return;
    }
    const char* slash = strrchr(path, '/');
    const char* tail = slash ? slash + 1 : path;
    NameChars name{reinterpret_cast<const unsigned char*>(tail), strlen(tail)};

    size_t total = count_chars(name, 0, name.size);
    if (total <= LABEL_MAX_CHARS) {
        append_chars(name, 0, name.size, total, out, &used);
    } else {
        // Too long: its start, an ellipsis and its extension, so the user
        // still sees which file and which kind. An extension too long to
        // leave room for the start is given up.
        const char* dot = strrchr(tail, '.');
        size_t ext_from = dot ? static_cast<size_t>(dot - tail) : name.size;
        size_t ext_chars = count_chars(name, ext_from, name.size);
        if (ext_from == 0 || ext_chars > LABEL_MAX_EXTENSION_CHARS) {
            ext_from = name.size;
            ext_chars = 0;
        }
        size_t head_chars = LABEL_MAX_CHARS - 1 - ext_chars;
        append_chars(name, 0, ext_from, head_chars, out, &used);
        memcpy(out + used, ELLIPSIS, 3);
        used += 3;
        append_chars(name, ext_from, name.size, ext_chars, out, &used);
    }
    out[used] = '\0';
}
