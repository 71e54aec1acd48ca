// The main window's logic on the fake window system: start-up order,
// placement, the paint plan, the label, the animation, dragging, the menu's
// commands, drops, and the two ways of ending.
#include <clocale>
#include <cmath>
#include <cstring>
#include <cwchar>

#include "config/config_paths.h"
#include "platform/message_box.h"
#include "res/resources.h"
#include "ui_support.h"

using namespace ui_test;

// Queued path copies live for the rest of the run by design: they stay the
// displayed name and the error prefix after their job.
extern "C" const char* __lsan_default_suppressions(void) { return "leak:queue_add_path\n"; }

namespace {

// ---- placement -------------------------------------------------------------

TEST(Placement, EachAxisIsClampedToTheScreen)
{
    struct Case {
        int32_t saved, screen, placed;
    } cases[] = {
        {-50, 1280, 0},     {5000, 1280, 1150}, {0, 1280, 0},  {64, 1280, 64}, {1149, 1280, 1149},
        {1150, 1280, 1150}, {1151, 1280, 1150}, {-1, 1024, 0}, {100, 100, 0}, // a screen smaller than the window: the corner stays on it
    };
    for (const Case& c : cases)
        EXPECT_EQ(placement_coordinate(c.saved, c.screen), c.placed) << c.saved << " on " << c.screen;
}

class MainWindowTest : public UiTest { };

TEST_F(MainWindowTest, StartUpRunsItsStepsInOrder)
{
    const char* additions = "ExactLength=1\nTags=8\nSplitChapters=3\n";
    write_text("Brindlewok.ini", settings_text(-50, 5000, 8, 8, 0, 7, 2, 23, additions));
    fake_window_set_screen(1280, 1024);
    set_job_decode_mode(-9);
    shared_status.files_total.store(99); // worker_start sets it to 0
    int loaded_at_show = -1, job_mode_at_show = 0, total_at_menu = 0, total_at_drops = 0;
    fake_window_set_on_call([&](const std::string& name) {
        if (name == "load_menu")
            total_at_menu = shared_status.files_total.load();
        if (name == "accept_drops")
            total_at_drops = shared_status.files_total.load();
        if (name == "show_window") {
            loaded_at_show = main_window_pictures_loaded();
            job_mode_at_show = job_settings.decode_mode.load();
        }
    });
    int32_t x_in_loop = 0, y_in_loop = 0;
    ErrorSinkFn sink_in_loop = nullptr;
    int frame_in_loop = -1, loaded_in_loop = -1;
    int code = run_window([&] {
        x_in_loop = settings.Window_X;
        y_in_loop = settings.Window_Y;
        sink_in_loop = current_error_sink();
        frame_in_loop = main_window_frame();
        loaded_in_loop = main_window_pictures_loaded();
        command(CMD_EXIT);
    });
    EXPECT_EQ(code, 0);

    std::string pictures, releases;
    for (int i = 0; i < 8; i++) {
        pictures += ",load_picture";
        releases += ",release_picture";
    }
    // The toggles check their menu item before acting on it.
    EXPECT_EQ(fake_window_call_names(),
              "screen_size,create_window,load_menu,accept_drops,show_window,create_small_font,"
              "start_timer,check_menu_item,set_topmost,check_menu_item" +
                  pictures + ",run_message_loop,quit" + releases);
    const auto& calls = fake_window_calls();
    EXPECT_EQ(calls[1].a, 0);   // -50 placed at 0
    EXPECT_EQ(calls[1].b, 894); // 5000 placed at 1024 - 130
    EXPECT_EQ(calls[1].c, 130 * 10000 + 130);
    EXPECT_EQ(calls[3].a, 1);
    EXPECT_EQ(calls[6].a, 80);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(calls[10 + i].a, i);
        EXPECT_EQ(calls[10 + i].b, 112 + i);
    }

    // The worker starts after the menu and before drops are taken.
    EXPECT_EQ(total_at_menu, 99);
    EXPECT_EQ(total_at_drops, 0);
    // The first paint comes before the pictures and the JobSettings.
    EXPECT_EQ(loaded_at_show, 0);
    EXPECT_EQ(job_mode_at_show, -9);
    EXPECT_EQ(loaded_in_loop, 1);
    EXPECT_EQ(frame_in_loop, 0);
    // The saved position stays as loaded until a drag.
    EXPECT_EQ(x_in_loop, -50);
    EXPECT_EQ(y_in_loop, 5000);
    EXPECT_EQ(sink_in_loop, report_to_log_file);
    EXPECT_EQ(fake_window_topmost(), 1);
    EXPECT_EQ(fake_window_menu_checked(CMD_ALWAYS_ON_TOP), 1);
    EXPECT_EQ(fake_window_menu_checked(CMD_ERRORS_TO_LOG), 1);
    EXPECT_EQ(job_settings.decode_mode.load(), 0);
    EXPECT_EQ(job_settings.output_format.load(), 7);
    EXPECT_EQ(job_settings.file_type.load(), 2);
    EXPECT_EQ(job_settings.object_type.load(), 23);
    EXPECT_EQ(job_settings.exact_length.load(), 1);
    EXPECT_EQ(job_settings.tags.load(), 8);
    EXPECT_EQ(job_settings.split_chapters.load(), 3);
    // Exit without a drag writes the loaded values back.
    EXPECT_EQ(read_text("Brindlewok.ini"), settings_text(-50, 5000, 8, 8, 0, 7, 2, 23, additions));
}

TEST_F(MainWindowTest, FirstRunCreatesTheSettingsInTheUserFolder)
{
    run_window([] { command(CMD_EXIT); });
    EXPECT_EQ(read_text(root + "/xdg/brindlewok/Brindlewok.ini"), settings_text(64, 64, 8, 0, 1, 1, 1, 1));
    EXPECT_FALSE(test_support::file_exists(cwd + "/Brindlewok.ini"));
    const auto& calls = fake_window_calls();
    EXPECT_EQ(calls[1].a, 64);
    EXPECT_EQ(calls[1].b, 64);
}

// A Brindlewok.ini in the starting folder that others may write is passed
// over: the window says so once, from its own thread while the window goes
// on (a message box, or the user folder's log when the user's own settings
// send errors there), and Exit saves to the user folder.
std::mutex boxes_mutex;
std::vector<std::string> boxes_shown;

int keep_box(const char* caption, const char* text, int)
{
    std::lock_guard<std::mutex> hold(boxes_mutex);
    boxes_shown.push_back(std::string(caption) + "|" + text);
    return MESSAGE_BOX_OK;
}

TEST_F(MainWindowTest, ASettingsFileOthersMayWriteIsPassedOverWithOneNotice)
{
    const std::string planted = settings_text(5, 5, 0, 8, 0, 4, 2, 23);
    const std::string notice = "Brindlewok.ini in the current folder is not used: other users may change it. "
                               "The settings are kept in " +
                               root + "/xdg/brindlewok/ instead.\n";
    struct Case {
        const char* what;
        int own_logerr;
        std::vector<std::string> boxes;
        std::string log;
    } cases[] = {
        {"errors to boxes", 0, {"Error|" + notice}, "<missing>"},
        {"errors to the log", 8, {}, notice + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_text("Brindlewok.ini", planted);
        ASSERT_EQ(chmod("Brindlewok.ini", 0666), 0);
        ASSERT_EQ(system(("mkdir -p '" + root + "/xdg/brindlewok' && rm -f '" + root +
                          "/xdg/brindlewok/tarnwel.log'")
                             .c_str()),
                  0);
        const std::string own = settings_text(64, 64, 8, c.own_logerr, 1, 1, 1, 1);
        write_text(root + "/xdg/brindlewok/Brindlewok.ini", own);
        boxes_shown.clear();
        platform_set_message_box(keep_box);
        fake_window_install();
        run_window([] { command(CMD_EXIT); });
        platform_set_message_box(nullptr);
        EXPECT_EQ(boxes_shown, c.boxes);
        EXPECT_EQ(read_text(root + "/xdg/brindlewok/tarnwel.log"), c.log);
        EXPECT_EQ(settings.Logerr, c.own_logerr);
        EXPECT_EQ(read_text(root + "/xdg/brindlewok/Brindlewok.ini"), own);
        EXPECT_EQ(read_text("Brindlewok.ini"), planted);
    }
}

// ---- ending ----------------------------------------------------------------

TEST_F(MainWindowTest, ExitAfterADragWritesTheNewPositionCloseKeepsTheOldFile)
{
    struct Case {
        int end_event;
        bool saved;
    } cases[] = {{MAIN_EVENT_COMMAND, true}, {MAIN_EVENT_CLOSE, false}};
    for (const Case& c : cases) {
        // As an older version left it: Exit adds the additions, off.
        const std::string before = settings_text(100, 200, 0, 0, 1, 1, 1, 1, "");
        write_text("Brindlewok.ini", before);
        fake_window_install();
        fake_window_set_frame(3);
        int code = run_window([&] {
            send(MAIN_EVENT_LBUTTON_DOWN, 10, 20);
            send(MAIN_EVENT_MOUSE_MOVE, 40, 70); // 30 right, 50 down
            send(MAIN_EVENT_LBUTTON_UP);
            if (c.end_event == MAIN_EVENT_COMMAND)
                command(CMD_EXIT);
            else
                send(MAIN_EVENT_CLOSE);
            EXPECT_EQ(shared_status.quit_request.load(), 1);
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(fake_window_quit_called(), 1);
        EXPECT_EQ(settings.Window_X, 130);
        EXPECT_EQ(settings.Window_Y, 250);
        EXPECT_EQ(read_text("Brindlewok.ini"), c.saved ? settings_text(130, 250, 0, 0, 1, 1, 1, 1) : before);
    }
}

// A decode still writing when the program ends is stopped and its file
// closed, so the WAV on disk is whole: its header agrees with its size.
std::atomic<int> slow_progress_frames{0};
void progress_waiting_for_stop(int32_t total, int32_t done)
{
    report_progress(total, done);
    if (++slow_progress_frames == 10)
        wait_until([] { return shared_status.stop_request.load() != 0; });
}

int decode_slowly(const DecodeJob* job)
{
    record_job(job);
    DecodeJob slow = *job;
    slow.progress = progress_waiting_for_stop;
    return run_decode_job(&slow);
}

TEST_F(MainWindowTest, EndingWhileDecodingStopsAndClosesTheFileBeingWritten)
{
    write_text("Brindlewok.ini", settings_text(64, 64, 0, 0, 1, 1, 1, 1));
    const std::string input = cwd + "/tone.aac", second = cwd + "/second.aac";
    ASSERT_EQ(system(("cp '" + test_support::fixture_path("aac/stereo_44100.aac") + "' '" + input +
                      "' && cp '" + input + "' '" + second + "'")
                         .c_str()),
              0);
    slow_progress_frames.store(0);
    worker_set_job_runner(decode_slowly);
    int code = run_window([&] {
        drop({input.c_str(), second.c_str()});
        ASSERT_TRUE(wait_until([] { return slow_progress_frames >= 10; }));
        send(MAIN_EVENT_CLOSE);
    });
    EXPECT_EQ(code, 0);
    // main_window_run returned only once the worker had gone idle.
    EXPECT_EQ(shared_status.decoding.load(), 0);
    EXPECT_EQ(jobs(), std::vector<std::string>{input});
    EXPECT_FALSE(test_support::file_exists(cwd + "/second.wav"));

    std::string out;
    ASSERT_EQ(test_support::run_command("soxi -s '" + cwd + "/tone.wav' 2>&1", &out), 0) << out;
    long samples = atol(out.c_str());
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(test_support::read_file(cwd + "/tone.wav", &bytes));
    EXPECT_GT(samples, 0);
    EXPECT_EQ(static_cast<long>(bytes.size()) - 44, samples * 4); // 16-bit stereo
}

std::atomic<int> stubborn_release{0};
int stubborn_job(const DecodeJob* job)
{
    record_job(job);
    wait_until([] { return stubborn_release.load() != 0; });
    return 0;
}

TEST_F(MainWindowTest, TheWaitAtTheEndIsBounded)
{
    stubborn_release.store(0);
    worker_set_job_runner(stubborn_job);
    main_window_set_end_wait(30);
    write_text("Brindlewok.ini", settings_text(64, 64, 0, 0, 1, 1, 1, 1));
    run_window([] {
        drop({"/nowhere/a.aac"});
        ASSERT_TRUE(wait_until([] { return !jobs().empty(); }));
        command(CMD_EXIT);
    });
    EXPECT_EQ(shared_status.decoding.load(), 1); // gave up waiting
    EXPECT_EQ(shared_status.stop_request.load(), 1);
    stubborn_release.store(1);
}

// ---- paint plan ------------------------------------------------------------

PaintInput paint_input(int32_t total, int32_t remaining, double fraction, const char* name, int frame = 0,
                       int loaded = 1)
{
    PaintInput in{};
    in.client_width = 124;
    in.client_height = 124;
    in.frame = frame;
    in.pictures_loaded = loaded;
    in.status = StatusReading{remaining, total, fraction, name, total != 0};
    in.small_font_height = 10;
    return in;
}

TEST(PaintPlan, GeometryOfTheUsualClientArea)
{
    PaintInput in = paint_input(5, 2, 0.5, "/music/Song.aac", 3);
    PaintPlan p;
    main_window_paint_plan(&in, &p);
    EXPECT_EQ(p.width, 125);
    EXPECT_EQ(p.height, 125);
    EXPECT_EQ(p.picture, 3);
    EXPECT_EQ(p.picture_x, 29);
    EXPECT_EQ(p.picture_y, 31);
    EXPECT_STREQ(p.texts[0].text, "Drop Files Here");
    EXPECT_EQ(p.texts[0].rect.top, 0);
    EXPECT_EQ(p.texts[0].centered, 1);
    EXPECT_STREQ(p.texts[1].text, "For Decoding");
    EXPECT_EQ(p.texts[1].rect.top, 15);
    EXPECT_EQ(p.texts[1].rect.bottom, 100);
    EXPECT_EQ(p.texts[1].centered, 1);
    // File bar rows 102..111, queue bar rows 113..122 (bottoms exclusive).
    EXPECT_EQ(p.file_bar.top, 102);
    EXPECT_EQ(p.file_bar.bottom, 112);
    EXPECT_EQ(p.queue_bar.top, 113);
    EXPECT_EQ(p.queue_bar.bottom, 123);
    // q = (5 - 2 + 0.5) / 5 = 0.7: 62 and 87 pixels of 125.
    EXPECT_EQ(p.file_bar.left, 0);
    EXPECT_EQ(p.file_bar.right, 62);
    EXPECT_EQ(p.queue_bar.right, 87);
    ASSERT_EQ(p.has_label, 1);
    EXPECT_STREQ(p.label.text, "   Song.aac");
    EXPECT_EQ(p.label.font, PAINT_FONT_SMALL);
    EXPECT_EQ(p.label.centered, 0);
    EXPECT_EQ(p.label.opaque, 0);
    EXPECT_EQ(p.label.rect.top, 102);
    EXPECT_EQ(p.label.rect.right, 62);
}

TEST(PaintPlan, BarsForTheCountsAndFractionsThatOccur)
{
    struct Case {
        int32_t total, remaining;
        double fraction;
        int file_right, queue_right, label;
    } cases[] = {
        {0, 0, 0.0, 0, 0, 0},                                // idle: both bars empty, no label
        {0, 0, 0.5, 62, 0, 1},                               // an uncounted file: no queue bar
        {1, 1, 0.007, 0, 0, 0},                              // below one pixel: empty, so no label either
        {1, 1, 1.0, 125, 125, 1}, {1, 1, 1.02, 125, 125, 1}, // a raw stream's last report past its total
        {2, -1, 0.5, 62, 125, 1},                            // remaining below 0 after a stop
        {3, 3, -0.5, 0, 0, 0},    {4, 2, 0.0, 0, 62, 0},
    };
    for (const Case& c : cases) {
        PaintInput in = paint_input(c.total, c.remaining, c.fraction, "/m/x.aac");
        PaintPlan p;
        main_window_paint_plan(&in, &p);
        EXPECT_EQ(p.file_bar.right, c.file_right) << c.total << "/" << c.remaining << "/" << c.fraction;
        EXPECT_EQ(p.queue_bar.right, c.queue_right) << c.total << "/" << c.remaining << "/" << c.fraction;
        EXPECT_EQ(p.has_label, c.label) << c.total << "/" << c.remaining << "/" << c.fraction;
    }
    PaintInput in = paint_input(1, 1, std::nan(""), nullptr);
    PaintPlan p;
    main_window_paint_plan(&in, &p);
    EXPECT_EQ(p.file_bar.right, 0);
    EXPECT_EQ(p.has_label, 0);
}

TEST(PaintPlan, NoPictureBeforeThePicturesAreLoaded)
{
    PaintInput in = paint_input(0, 0, 0.0, nullptr, 0, 0);
    PaintPlan p;
    main_window_paint_plan(&in, &p);
    EXPECT_EQ(p.picture, -1);
    EXPECT_EQ(p.has_label, 0);
}

// ---- the label ----------------------------------------------------------------

// Counts characters with the C library's own UTF-8 decoder; -1 when the text
// is not valid UTF-8.
long utf8_chars(const char* text)
{
    if (!setlocale(LC_CTYPE, "C.UTF-8"))
        return -2;
    mbstate_t st{};
    long n = 0;
    size_t left = strlen(text);
    while (left > 0) {
        wchar_t wc;
        size_t r = mbrtowc(&wc, text, left, &st);
        if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2))
            return -1;
        text += r;
        left -= r;
        n++;
    }
    setlocale(LC_CTYPE, "C");
    return n;
}

std::string repeat(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; i++)
        r += s;
    return r;
}

TEST(NameLabel, ShortNamesShowWholeAfterTheLastSlash)
{
    struct Case {
        const char* path;
        const char* label;
    } cases[] = {
        {"/music/Song.aac", "   Song.aac"},
        {"x.mp4", "   x.mp4"},
        {"/a/b\\c.aac", "   b\\c.aac"}, // a backslash is part of a Linux name
        {"/dir/", "   "},
        {"", "   "},
    };
    char out[PAINT_TEXT_BYTES];
    for (const Case& c : cases) {
        name_label(c.path, out);
        EXPECT_STREQ(out, c.label) << c.path;
    }
}

TEST(NameLabel, LongNamesKeepTheirStartAndExtensionInValidUtf8)
{
    const std::string ellipsis = "\xE2\x80\xA6";
    struct Case {
        std::string name, label;
    } cases[] = {
        // 200 characters: 71 of the start, the ellipsis, ".aac" = 76.
        {repeat("a", 196) + ".aac", repeat("a", 71) + ellipsis + ".aac"},
        {repeat("\xC3\xA4", 196) + ".aac", repeat("\xC3\xA4", 71) + ellipsis + ".aac"},
        {repeat("\xE6\xBC\xA2", 100) + repeat("\xF0\x9F\x8E\xB5", 96) + ".aac",
         repeat("\xE6\xBC\xA2", 71) + ellipsis + ".aac"},
        // Exactly 76 characters stay whole; 77 are shortened.
        {repeat("\xC3\xA4", 72) + ".aac", repeat("\xC3\xA4", 72) + ".aac"},
        {repeat("b", 73) + ".aac", repeat("b", 71) + ellipsis + ".aac"},
        // No extension, or one too long to keep: the start and the ellipsis.
        {repeat("c", 200), repeat("c", 75) + ellipsis},
        {"d." + repeat("e", 100), "d." + repeat("e", 73) + ellipsis},
        // Bytes that are no character show as U+FFFD, never as broken UTF-8.
        {"bad\xFF\xC3(.aac", "bad\xEF\xBF\xBD\xEF\xBF\xBD(.aac"},
        {repeat("\xC3", 100) + ".mp4", repeat("\xEF\xBF\xBD", 71) + ellipsis + ".mp4"},
    };
    char out[PAINT_TEXT_BYTES];
    for (const Case& c : cases) {
        name_label(("/some/folder.d/" + c.name).c_str(), out);
        EXPECT_EQ(std::string(out), "   " + c.label) << c.name;
        long chars = utf8_chars(out);
        EXPECT_GE(chars, 3) << c.name;
        EXPECT_LE(chars, 3 + 76) << c.name;
    }
}

// ---- animation ----------------------------------------------------------------

TEST_F(MainWindowTest, AnimationCyclesWhileDecodingAndRunsOnToRestWhenIdle)
{
    run_window([] {
        struct Step {
            int decoding, frame;
        } steps[] = {
            {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, // decoding ends at frame 5
            {0, 6}, {0, 7}, {0, 0}, {0, 0}, {0, 0}, {1, 1}, {1, 2}, {1, 3},
            {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 0}, {1, 1}, {0, 2},
        };
        // Idle from the start: frame 0 rests at once.
        send(MAIN_EVENT_TIMER);
        EXPECT_EQ(main_window_frame(), 0);
        fake_window_clear_calls();
        int ticks = 0;
        for (const Step& s : steps) {
            shared_status.decoding.store(s.decoding);
            send(MAIN_EVENT_TIMER);
            ticks++;
            EXPECT_EQ(main_window_frame(), s.frame) << "tick " << ticks;
        }
        shared_status.decoding.store(0);
        // Every tick repaints, busy or idle.
        EXPECT_EQ(fake_window_call_names(), repeat("invalidate,", ticks - 1) + "invalidate");
        command(CMD_EXIT);
    });
}

// ---- dragging and the popup ----------------------------------------------------

TEST_F(MainWindowTest, DragMovesByTheGrabOffsetAndStoresEveryMove)
{
    fake_window_set_frame(3);
    window_create(100, 200, 130, 130, "Brindlewok");
    send(MAIN_EVENT_MOUSE_MOVE, 50, 50); // not dragging: nothing
    send(MAIN_EVENT_LBUTTON_DOWN, 10, 20);
    EXPECT_EQ(fake_window_capture(), 1);
    struct Move {
        int x, y, left, top;
    } moves[] = {
        {-5, 40, 85, 220},        // left of the client area under capture
        {10, 20, 85, 220},        // back at the grab point of the moved window
        {-200, -300, -125, -100}, // signed all the way
    };
    for (const Move& m : moves) {
        send(MAIN_EVENT_MOUSE_MOVE, m.x, m.y);
        int x, y;
        fake_window_position(&x, &y);
        EXPECT_EQ(x, m.left);
        EXPECT_EQ(y, m.top);
        EXPECT_EQ(settings.Window_X, m.left);
        EXPECT_EQ(settings.Window_Y, m.top);
    }
    send(MAIN_EVENT_LBUTTON_UP);
    EXPECT_EQ(fake_window_capture(), 0);
    fake_window_clear_calls();
    send(MAIN_EVENT_CAPTURE_LOST); // the release's own notice
    send(MAIN_EVENT_MOUSE_MOVE, 60, 60);
    send(MAIN_EVENT_LBUTTON_UP);
    EXPECT_EQ(fake_window_call_names(), "");

    // A lost capture ends a drag as the release does.
    send(MAIN_EVENT_LBUTTON_DOWN, 1, 1);
    send(MAIN_EVENT_CAPTURE_LOST);
    EXPECT_EQ(fake_window_capture(), 0);
    fake_window_clear_calls();
    send(MAIN_EVENT_MOUSE_MOVE, 60, 60);
    EXPECT_EQ(fake_window_call_names(), "");
}

TEST_F(MainWindowTest, RightClickShowsThePopupAtTheCursor)
{
    fake_window_set_frame(3);
    window_create(100, 200, 130, 130, "Brindlewok");
    fake_window_clear_calls();
    send(MAIN_EVENT_RBUTTON_UP, 5, 6);
    const auto& calls = fake_window_calls();
    ASSERT_EQ(fake_window_call_names(), "client_to_screen,track_popup_menu");
    EXPECT_EQ(calls[1].a, 108);
    EXPECT_EQ(calls[1].b, 209);
}

// ---- commands --------------------------------------------------------------------

TEST_F(MainWindowTest, TogglesStoreEightOrZeroFromTheCheckMark)
{
    window_load_menu();
    struct Case {
        int command;
        int32_t* setting;
    } cases[] = {{CMD_ALWAYS_ON_TOP, &settings.Always_on_top}, {CMD_ERRORS_TO_LOG, &settings.Logerr}};
    for (const Case& c : cases) {
        // The check mark decides, not the setting: 1 from a file means on.
        if (c.command == CMD_ALWAYS_ON_TOP)
            set_always_on_top(1);
        else
            set_errors_to_log(1);
        EXPECT_EQ(fake_window_menu_checked(c.command), 1);
        int32_t expected[] = {0, 8, 0};
        for (int32_t value : expected) {
            command(c.command);
            EXPECT_EQ(*c.setting, value);
            EXPECT_EQ(fake_window_menu_checked(c.command), value ? 1 : 0);
            if (c.command == CMD_ALWAYS_ON_TOP)
                EXPECT_EQ(fake_window_topmost(), value ? 1 : 0);
            else
                EXPECT_EQ(current_error_sink(), value ? report_to_log_file : report_to_message_box);
        }
    }
}

TEST_F(MainWindowTest, StopDecodingSetsTheStopRequestEvenWhenIdle)
{
    command(CMD_STOP_DECODING);
    EXPECT_EQ(shared_status.stop_request.load(), 1);
    command(12345); // unknown ids do nothing
    EXPECT_EQ(fake_window_call_names(), "");
}

TEST_F(MainWindowTest, MenuOpensTheTwoDialogs)
{
    fake_window_script_dialog({{FAKE_CLOSE_BOX, 0}});
    fake_window_script_dialog({{FAKE_CLICK, 1033}});
    command(CMD_DECODER_OPTIONS);
    command(CMD_ABOUT);
    const auto& runs = fake_window_dialog_runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].template_id, DIALOG_OPTIONS);
    EXPECT_EQ(runs[0].end_code, -1);
    EXPECT_EQ(runs[1].template_id, DIALOG_ABOUT);
    EXPECT_EQ(runs[1].end_code, -7);
}

// ---- drops -------------------------------------------------------------------------

std::vector<std::string> queued_paths()
{
    std::lock_guard<std::mutex> hold(work_queue.lock);
    std::vector<std::string> paths;
    for (QueueNode* n = work_queue.head; n; n = n->next)
        paths.push_back(n->path);
    return paths;
}

TEST_F(MainWindowTest, DropFilterQueuesAacAndMp4InOrder)
{
    drop({"/m/a.aac.txt", "/m/noext", "/m/dir.aac/file", "/m/dir.mp4/", "/m/.aacx", "/m/mp4"});
    EXPECT_TRUE(queued_paths().empty());
    drop({});
    EXPECT_EQ(shared_status.files_total.load(), 0);

    drop({"/m/Song.AAC", "/m/skip.wav", "/m/x.Mp4", "/m/.aac", "/m/b.aAc"});
    EXPECT_EQ(queued_paths(), (std::vector<std::string>{"/m/Song.AAC", "/m/x.Mp4", "/m/.aac", "/m/b.aAc"}));
    EXPECT_EQ(shared_status.files_total.load(), 4);
    EXPECT_EQ(shared_status.files_remaining.load(), 4);
}

TEST_F(MainWindowTest, DroppedFilesReachTheWorkerAfterAStop)
{
    run_window([] {
        command(CMD_STOP_DECODING);
        drop({"/m/one.txt"});
        EXPECT_EQ(shared_status.stop_request.load(), 1); // nothing accepted: the stop stands
        drop({"/m/one.aac", "/m/two.mp4"});
        EXPECT_TRUE(wait_until([] { return jobs().size() == 2; }));
        EXPECT_EQ(shared_status.stop_request.load(), 0);
        command(CMD_EXIT);
    });
    EXPECT_EQ(jobs(), (std::vector<std::string>{"/m/one.aac", "/m/two.mp4"}));
}

// Stop Decoding while a file is being decoded and two wait: the file ends,
// the two are never decoded, and a drop made before the file has even seen
// the stop neither undoes it nor brings the two back; the queue bar counts
// the new file alone.
std::atomic<int> held_started{0};
std::atomic<int> held_release{0};
std::atomic<int> held_saw_stop{0};
StatusReading second_job_start{};
int held_job(const DecodeJob* job)
{
    record_job(job);
    if (held_started.fetch_add(1) == 0) {
        wait_until([] { return held_release.load() != 0; });
        held_saw_stop.store(job_stop_requested(job));
    } else {
        read_shared_status(&second_job_start);
    }
    return 0;
}

TEST_F(MainWindowTest, StopSkipsTheWaitingFilesAndALaterDropDecodesAlone)
{
    held_started.store(0);
    held_release.store(0);
    held_saw_stop.store(0);
    worker_set_job_runner(held_job);
    StatusReading after{};
    run_window([&] {
        drop({"/m/1.aac", "/m/2.aac", "/m/3.mp4"});
        ASSERT_TRUE(wait_until([] { return held_started.load() == 1; }));
        command(CMD_STOP_DECODING);
        EXPECT_TRUE(queued_paths().empty());
        drop({"/m/new.aac"});
        held_release.store(1);
        ASSERT_TRUE(wait_until([] { return jobs().size() == 2; }));
        ASSERT_TRUE(wait_until([] { return shared_status.decoding.load() == 0; }));
        read_shared_status(&after);
        command(CMD_EXIT);
    });
    EXPECT_EQ(held_saw_stop.load(), 1);
    EXPECT_EQ(jobs(), (std::vector<std::string>{"/m/1.aac", "/m/new.aac"}));
    // The new file starts with the bar empty: one file, none finished.
    EXPECT_EQ(second_job_start.files_total, 1);
    EXPECT_EQ(second_job_start.files_remaining, 1);
    EXPECT_EQ(second_job_start.decoding, 1);
    EXPECT_EQ(after.files_total, 0);
    EXPECT_EQ(after.files_remaining, 0);
}

} // namespace
