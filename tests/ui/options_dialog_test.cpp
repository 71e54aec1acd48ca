// The options and About dialogs on the fake: a scripted user clicks, and the
// buttons' final state, the end code and the stored values are compared with
// what each case expects.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/settings.h"
#include "fakes/fake_window_ops.h"
#include "platform/window_ops.h"
#include "res/resources.h"
#include "ui/options_dialog.h"

namespace {

// Drives options_dialog_proc through the fake window layer and checks what a scripted user leaves
// behind. A case puts known values in the global settings, marks the job settings with a sentinel,
// queues the script and then opens the dialog, which plays it. The fake records the run, and the
// case compares the buttons' state and the end code from that record, then the two sets of values.
// Settings and job settings are shared by the whole process, so they are written afresh before
// each dialog opens, or one case would leak into the next.
struct Values {
    // The rows pair these values with buttons. Mode: 0 is 1005, 1 is 1008. Format: 1 is 1018, 2 is
    // 1020, 6 to 9 are 1027 to 1030. Type: 1 is 1014, 2 is 1015. Object: 0 is 1023, 1 is 1024, 3
    // is 1025, 23 is 1026.
    int32_t mode, format, type, object;
};

// No case loads or expects this as a real setting, so a job value that still reads -77 proves that
// its setter did not run.
const int32_t UNSET = -77; // JobSettings before the dialog

struct Case {
    const char* what;
    Values loaded;
    std::vector<FakeDialogAction> script;
    // Template order is not numeric order: the format buttons, 1027 to 1030 included, come before
    // object type 1024, hence lists such as 1005, 1014, 1028, 1024.
    std::vector<int> checked;  // at the end, in template order
    std::vector<int> disabled; // at the end, in template order
    // -2 after Accept, -1 after the close box, FAKE_DIALOG_NOT_ENDED when the script runs out with
    // the dialog still open.
    int end_code;
    Values stored; // Settings after the dialog
    Values job;    // JobSettings after (UNSET: not called)
};

const FakeDialogAction ACCEPT = {FAKE_CLICK, 1001};
const FakeDialogAction CLOSE = {FAKE_CLOSE_BOX, 0};
const FakeDialogAction ESC = {FAKE_ESC, 0};
FakeDialogAction click(int id) { return {FAKE_CLICK, id}; }

// Disabled in both decode modes. Being disabled does not stop 1015 from showing checked when
// FileType is loaded as 2.
const std::vector<int> OTHER_TYPES = {1015, 1016, 1017};
// Mode 0 also disables the wide formats 1020 to 1022, so a loaded format 2 cannot stay selected
// there and becomes 1018, stored as 1.
const std::vector<int> PLAYBACK_DISABLED = {1015, 1016, 1017, 1020, 1021, 1022};
const Values NOT_CALLED = {UNSET, UNSET, UNSET, UNSET};

// Joins the ids in the order given, so {1008, 1014} becomes "1008 1014 " and an empty list becomes
// "". Comparing two such strings checks order as well as content.
std::string ids(const std::vector<int>& v)
{
    std::string s;
    for (int id : v)
        s += std::to_string(id) + " ";
    return s;
}

std::vector<int> disabled_ids(const FakeDialogRun& run)
{
    std::vector<int> v;
    for (const FakeButton& b : run.buttons)
        if (!b.enabled)
            v.push_back(b.id);
    return v;
}

// Installs the fake before each test and takes it out afterwards, so that later tests in the same
// program do not run on it.
class OptionsDialogTest : public ::testing::Test {
protected:
    void SetUp() override { fake_window_install(); }
    void TearDown() override { window_ops_install(nullptr); }

    // Loads the four values, plays the script and returns the fake's record of that run. The
    // reference points into the fake's own list, so read it before starting another run.
    const FakeDialogRun& run(int template_id, Values loaded, std::vector<FakeDialogAction> script)
    {
        // Must come before the four assignments, which it would otherwise overwrite. It also
        // resets the settings that Values does not cover.
        settings_set_defaults();
        settings.DecodeMode = loaded.mode;
        settings.OutputFormat = loaded.format;
        settings.FileType = loaded.type;
        settings.ObjectType = loaded.object;
        // Without this reset, a value accepted in an earlier row could pass for one stored by the
        // current row.
        set_job_decode_mode(UNSET);
        set_job_output_format(UNSET);
        set_job_file_type(UNSET);
        set_job_object_type(UNSET);
        // The script has to be queued first, because window_run_dialog plays it before returning.
        fake_window_script_dialog(std::move(script));
        int code = window_run_dialog(template_id, options_dialog_proc);
        const FakeDialogRun& r = fake_window_dialog_runs().back();
        EXPECT_EQ(code, r.end_code);
        return r;
    }
};

// Each row reloads everything through run(), so rows can be added or moved freely. A group with no
// checked button is skipped by Accept: {1, 5, 1, 1} keeps format 5 in the settings and leaves the
// job's format at UNSET, while the other three groups are stored.
TEST_F(OptionsDialogTest, Cases)
{
    const Values DEFAULTS = {1, 1, 1, 1};
    // One case a row.
    // clang-format off
    const Case cases[] = {
        {"first-run defaults open as they are in force", DEFAULTS, {},
         {1008, 1014, 1018, 1024}, OTHER_TYPES, FAKE_DIALOG_NOT_ENDED, DEFAULTS, NOT_CALLED},
        {"Accept on the defaults stores them all", DEFAULTS, {ACCEPT},
         {1008, 1014, 1018, 1024}, OTHER_TYPES, -2, DEFAULTS, DEFAULTS},
        {"playback with a light noise shaping", {0, 7, 1, 1}, {},
         {1005, 1014, 1028, 1024}, PLAYBACK_DISABLED, FAKE_DIALOG_NOT_ENDED, {0, 7, 1, 1}, NOT_CALLED},
        {"playback with a hand-written 24 bit shows 16 bit; Accept stores 1", {0, 2, 1, 1}, {ACCEPT},
         {1005, 1014, 1018, 1024}, PLAYBACK_DISABLED, -2, {0, 1, 1, 1}, {0, 1, 1, 1}},
        {"the same closed with the close box stores nothing", {0, 2, 1, 1}, {CLOSE},
         {1005, 1014, 1018, 1024}, PLAYBACK_DISABLED, -1, {0, 2, 1, 1}, NOT_CALLED},
        {"64-bit float has no button and is left alone", {1, 5, 1, 1}, {ACCEPT},
         {1008, 1014, 1024}, OTHER_TYPES, -2, {1, 5, 1, 1}, {1, UNSET, 1, 1}},
        {"dithered stores 6", DEFAULTS, {click(1027), ACCEPT},
         {1008, 1014, 1027, 1024}, OTHER_TYPES, -2, {1, 6, 1, 1}, {1, 6, 1, 1}},
        {"heavy noise shaping stores 9", DEFAULTS, {click(1030), ACCEPT},
         {1008, 1014, 1030, 1024}, OTHER_TYPES, -2, {1, 9, 1, 1}, {1, 9, 1, 1}},
        {"Playback turns 32 bit floats into 16 bit PCM", {1, 4, 1, 1}, {click(1005), ACCEPT},
         {1005, 1014, 1018, 1024}, PLAYBACK_DISABLED, -2, {0, 1, 1, 1}, {0, 1, 1, 1}},
        {"Playback keeps a dithered choice the only 16-bit one", {1, 8, 1, 1}, {click(1005), ACCEPT},
         {1005, 1014, 1029, 1024}, PLAYBACK_DISABLED, -2, {0, 8, 1, 1}, {0, 8, 1, 1}},
        {"Decode to File after Playback enables the wide formats, checks none", {1, 3, 1, 1},
         {click(1005), click(1008)}, {1008, 1014, 1018, 1024}, OTHER_TYPES, FAKE_DIALOG_NOT_ENDED,
         {1, 3, 1, 1}, NOT_CALLED},
        {"Long Term Prediction stores 3", DEFAULTS, {click(1025), ACCEPT},
         {1008, 1014, 1018, 1025}, OTHER_TYPES, -2, {1, 1, 1, 3}, {1, 1, 1, 3}},
        {"Low Delay stores 23", DEFAULTS, {click(1026), ACCEPT},
         {1008, 1014, 1018, 1026}, OTHER_TYPES, -2, {1, 1, 1, 23}, {1, 1, 1, 23}},
        {"AIFF shows checked though disabled", {1, 1, 2, 1}, {},
         {1008, 1015, 1018, 1024}, OTHER_TYPES, FAKE_DIALOG_NOT_ENDED, {1, 1, 2, 1}, NOT_CALLED},
        {"a disabled button cannot be clicked", DEFAULTS, {click(1016), ACCEPT},
         {1008, 1014, 1018, 1024}, OTHER_TYPES, -2, DEFAULTS, DEFAULTS},
        {"Playback on AIFF checks WAV too, and Accept stores WAV", {1, 1, 2, 1}, {click(1005), ACCEPT},
         {1005, 1014, 1015, 1018, 1024}, PLAYBACK_DISABLED, -2, {0, 1, 1, 1}, {0, 1, 1, 1}},
        {"Esc does nothing; the close box then ends with -1", {1, 6, 1, 0}, {ESC, ESC, CLOSE},
         {1008, 1014, 1027, 1023}, OTHER_TYPES, -1, {1, 6, 1, 0}, NOT_CALLED},
        {"values outside the sets show nothing and are kept", {7, 10, 9, 2}, {ACCEPT},
         {}, OTHER_TYPES, -2, {7, 10, 9, 2}, NOT_CALLED},
        {"object type 2 and file type 0 show no button", {1, 2, 0, 2}, {ACCEPT},
         {1008, 1020}, OTHER_TYPES, -2, {1, 2, 0, 2}, {1, 2, UNSET, UNSET}},
        {"a chosen decode mode on an unknown one", {7, 1, 1, 1}, {click(1005), ACCEPT},
         {1005, 1014, 1018, 1024}, PLAYBACK_DISABLED, -2, {0, 1, 1, 1}, {0, 1, 1, 1}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Names the row in any failure message, since all rows share the same assertions.
        SCOPED_TRACE(c.what);
        const FakeDialogRun& r = run(DIALOG_OPTIONS, c.loaded, c.script);
        EXPECT_EQ(ids(r.checked_ids()), ids(c.checked));
        EXPECT_EQ(ids(disabled_ids(r)), ids(c.disabled));
        EXPECT_EQ(r.end_code, c.end_code);
        EXPECT_EQ(settings.DecodeMode, c.stored.mode);
        EXPECT_EQ(settings.OutputFormat, c.stored.format);
        EXPECT_EQ(settings.FileType, c.stored.type);
        EXPECT_EQ(settings.ObjectType, c.stored.object);
        // UNSET here means either that Accept was never reached or that this group had no checked
        // button to store.
        EXPECT_EQ(job_settings.decode_mode.load(), c.job.mode);
        EXPECT_EQ(job_settings.output_format.load(), c.job.format);
        EXPECT_EQ(job_settings.file_type.load(), c.job.type);
        EXPECT_EQ(job_settings.object_type.load(), c.job.object);
        // TRUE only for the event that ended the dialog through a button.
        std::vector<int> results(r.results.size(), 0);
        // Accept is the last event in each row that ends with -2, so the single 1 belongs in the
        // last place. The close box ends the dialog too, but its result is 0.
        if (c.end_code == -2)
            results.back() = 1;
        EXPECT_EQ(r.results, results);
    }
}

// The About template runs on the same dialog procedure as the options, so this also checks that
// the option handling does no harm there.
TEST_F(OptionsDialogTest, AboutEndsWithOkOrTheCloseBoxNeverWithEsc)
{
    struct AboutCase {
        std::vector<FakeDialogAction> script;
        int end_code;
        // One entry longer than the script, because opening the dialog yields a result before the
        // first action: {ESC, CLOSE} gives three.
        std::vector<int> results;
    } cases[] = {
        {{click(1033)}, -7, {0, 1}},
        {{ESC, CLOSE}, -1, {0, 0, 0}},
        {{ESC}, FAKE_DIALOG_NOT_ENDED, {0, 0}},
    };
    for (const AboutCase& c : cases) {
        // Mode 0 and format 7 differ from the usual 1 and 1, so a stray write of those would show
        // in the checks below.
        const FakeDialogRun& r = run(DIALOG_ABOUT, {0, 7, 2, 3}, c.script);
        EXPECT_EQ(r.end_code, c.end_code);
        EXPECT_EQ(r.results, c.results);
        // The option steps find no controls there and change nothing.
        EXPECT_TRUE(r.checked_ids().empty());
        EXPECT_EQ(settings.DecodeMode, 0);
        EXPECT_EQ(settings.OutputFormat, 7);
        EXPECT_EQ(job_settings.decode_mode.load(), UNSET);
    }
}

// The additions' three check boxes: shown from the settings, turned over by
// a click, stored by Accept (0, or 1 for a box newly checked) into the
// settings and JobSettings alike, left as they were by the close box.
TEST_F(OptionsDialogTest, TheAdditionsCheckBoxes)
{
    struct Additions {
        // In the order of the boxes: exact is 1034, tags is 1035, split is 1036.
        int32_t exact, tags, split;
    };
    struct AdditionsCase {
        const char* what;
        Additions loaded;
        std::vector<FakeDialogAction> script;
        std::vector<int> checked; // of the three, at the end
        int end_code;
        Additions stored;
        Additions job; // UNSET: not called
    };
    // As job values the two differ: OFF means that Accept called the setters with 0, NONE that it
    // did not call them.
    const Additions OFF = {0, 0, 0}, NONE = {UNSET, UNSET, UNSET};
    // clang-format off
    const AdditionsCase cases[] = {
        {"off by default, and Accept keeps them off", OFF, {ACCEPT}, {}, -2, OFF, OFF},
        {"two boxes checked and accepted store 1", OFF, {click(1034), click(1036), ACCEPT},
         {1034, 1036}, -2, {1, 0, 1}, {1, 0, 1}},
        {"the settings open checked; any value other than 0 is on", {1, 8, -2}, {},
         {1034, 1035, 1036}, FAKE_DIALOG_NOT_ENDED, {1, 8, -2}, NONE},
        {"unchecking one stores 0; a value on stays as it is", {1, 8, 0}, {click(1034), ACCEPT},
         {1035}, -2, {0, 8, 0}, {0, 8, 0}},
        {"a box clicked twice is back as it was", OFF, {click(1035), click(1035), ACCEPT},
         {}, -2, OFF, OFF},
        {"the close box stores nothing", OFF, {click(1034), click(1035), CLOSE},
         {1034, 1035}, -1, OFF, NONE},
        {"Esc stores nothing either", {0, 1, 0}, {click(1035), ESC, CLOSE}, {}, -1, {0, 1, 0}, NONE},
    };
    // clang-format on
    for (const AdditionsCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Leaves the radio groups on their defaults; only the three fields set next vary between
        // rows.
        settings_set_defaults();
        settings.ExactLength = c.loaded.exact;
        settings.Tags = c.loaded.tags;
        settings.SplitChapters = c.loaded.split;
        set_job_exact_length(UNSET);
        set_job_tags(UNSET);
        set_job_split_chapters(UNSET);
        fake_window_script_dialog(c.script);
        window_run_dialog(DIALOG_OPTIONS, options_dialog_proc);
        const FakeDialogRun& r = fake_window_dialog_runs().back();
        std::vector<int> checked;
        // The record lists checked radio buttons as well, so keep only the three check boxes.
        for (int id : r.checked_ids())
            if (id >= 1034 && id <= 1036)
                checked.push_back(id);
        EXPECT_EQ(ids(checked), ids(c.checked));
        EXPECT_EQ(r.end_code, c.end_code);
        // Shows that the clicks really landed. Otherwise the row that clicks 1035 twice would pass
        // just as well if both clicks had been dropped.
        EXPECT_EQ(r.clicks_ignored, 0);
        // A box left on keeps its loaded number: {1, 8, 0} with 1034 clicked off ends as {0, 8,
        // 0}, not {0, 1, 0}.
        EXPECT_EQ(settings.ExactLength, c.stored.exact);
        EXPECT_EQ(settings.Tags, c.stored.tags);
        EXPECT_EQ(settings.SplitChapters, c.stored.split);
        EXPECT_EQ(job_settings.exact_length.load(), c.job.exact);
        EXPECT_EQ(job_settings.tags.load(), c.job.tags);
        EXPECT_EQ(job_settings.split_chapters.load(), c.job.split);
    }
}

// The check boxes and the radio groups leave each other alone.
TEST_F(OptionsDialogTest, CheckBoxesAndRadioGroupsAreIndependent)
{
    settings_set_defaults();
    // Box 1035 thus opens checked and is never clicked, so it must survive the radio clicks, as
    // must 1034, which is clicked before them.
    settings.Tags = 1;
    fake_window_script_dialog({click(1034), click(1005), click(1026), click(1027), ACCEPT});
    window_run_dialog(DIALOG_OPTIONS, options_dialog_proc);
    const FakeDialogRun& r = fake_window_dialog_runs().back();
    // Template order again: format 1027 stands before object type 1026, and the check boxes come
    // last.
    EXPECT_EQ(ids(r.checked_ids()), ids({1005, 1014, 1027, 1026, 1034, 1035}));
    EXPECT_EQ(settings.DecodeMode, 0);
    EXPECT_EQ(settings.OutputFormat, 6);
    EXPECT_EQ(settings.ObjectType, 23);
    EXPECT_EQ(settings.ExactLength, 1);
    EXPECT_EQ(settings.Tags, 1);
    EXPECT_EQ(settings.SplitChapters, 0);
}

// A check from code touches one button; a user's click clears its group.
TEST_F(OptionsDialogTest, OnlyAClickClearsTheRestOfARadioGroup)
{
    // Loaded with 24 bit in playback mode, INIT checks 16 bit PCM by code;
    // the user then picks 1028: 1018 is cleared by the click.
    const FakeDialogRun& r = run(DIALOG_OPTIONS, {0, 2, 1, 1}, {click(1028)});
    EXPECT_EQ(r.checked(1018), 0);
    EXPECT_EQ(r.checked(1028), 1);
    // The group runs to the next group start: the object type group is untouched.
    EXPECT_EQ(r.checked(1024), 1);
}

} // namespace
