// The options and About dialogs' procedure: check marks from the settings at
// the start, the enabling rules of the two decode-mode buttons, Accept
// storing each group's first checked button and each addition's check box,
// OK and close.
#include "ui/options_dialog.h"

#include <cstdint>

#include "config/settings.h"
#include "res/resources.h"

struct ButtonValue {
    int id;
    int32_t value;
};

// One radio group: its buttons in the order Accept tests them, where its
// value lives, and its JobSettings setter.
struct RadioGroup {
    const ButtonValue* buttons;
    int count;
    int32_t* setting;
    void (*set_job)(int32_t);
};

static const ButtonValue mode_buttons[] = {{ID_PLAYBACK, 0}, {ID_DECODE_TO_FILE, 1}};
static const ButtonValue type_buttons[] = {{ID_WAV, 1}, {ID_AIFF, 2}, {ID_SUN_AU, 3}, {ID_DEC_AU, 4}};
static const ButtonValue format_buttons[] = {
    {ID_PCM16, 1},    {ID_PCM24, 2},          {ID_PCM32, 3},           {ID_FLOAT32, 4},
    {ID_DITHERED, 6}, {ID_DITHERED_LIGHT, 7}, {ID_DITHERED_MEDIUM, 8}, {ID_DITHERED_HEAVY, 9},
};
static const ButtonValue object_buttons[] = {
    {ID_MAIN, 0}, {ID_LOW_COMPLEXITY, 1}, {ID_LTP, 3}, {ID_LOW_DELAY, 23}};

#define GROUP(buttons, setting, setter)                                                                      \
    {                                                                                                        \
        buttons, sizeof buttons / sizeof buttons[0], &settings.setting, setter                               \
    }
static const RadioGroup groups[] = {
    GROUP(mode_buttons, DecodeMode, set_job_decode_mode),
    GROUP(type_buttons, FileType, set_job_file_type),
    GROUP(format_buttons, OutputFormat, set_job_output_format),
    GROUP(object_buttons, ObjectType, set_job_object_type),
};
#undef GROUP

// One check box of the opt-in additions: where its value lives, and its
// JobSettings setter.
struct CheckBox {
    int id;
    int32_t* setting;
    void (*set_job)(int32_t);
};

static const CheckBox additions[] = {
    {ID_EXACT_LENGTH, &settings.ExactLength, set_job_exact_length},
    {ID_TAGS, &settings.Tags, set_job_tags},
    {ID_SPLIT_CHAPTERS, &settings.SplitChapters, set_job_split_chapters},
};

static const int wide_formats[] = {ID_PCM24, ID_PCM32, ID_FLOAT32};
static const int dithered_formats[] = {ID_DITHERED, ID_DITHERED_LIGHT, ID_DITHERED_MEDIUM, ID_DITHERED_HEAVY};
static const int other_file_types[] = {ID_AIFF, ID_SUN_AU, ID_DEC_AU};

// The button standing for `value` in `group`, or 0 for a value with none.
static int button_for(const RadioGroup& group, int32_t value)
{
    for (int i = 0; i < group.count; i++)
        if (group.buttons[i].value == value)
            return group.buttons[i].id;
    return 0;
}

static void check(DialogRef* d, int id) { window_check_dialog_button(d, id, 1); }

static void enable_all(DialogRef* d, const int* ids, int count, int enabled)
{
    for (int i = 0; i < count; i++)
        window_enable_dialog_item(d, ids[i], enabled);
}

#define COUNT(a) static_cast<int>(sizeof a / sizeof a[0])

// groups[0] is the decode mode, which the initialisation handles by hand.
static const RadioGroup& TYPE = groups[1];
static const RadioGroup& FORMAT = groups[2];
static const RadioGroup& OBJECT = groups[3];

static void on_init(DialogRef* d)
{
    if (settings.DecodeMode == 0) {
        check(d, ID_PLAYBACK);
        check(d, ID_WAV);
        // Playback takes only the 16-bit family; anything else shows as 16 bit PCM.
        int32_t f = settings.OutputFormat;
        int format = (f == 1 || f >= 6) ? button_for(FORMAT, f) : 0;
        check(d, format ? format : ID_PCM16);
        enable_all(d, other_file_types, COUNT(other_file_types), 0);
        enable_all(d, wide_formats, COUNT(wide_formats), 0);
        window_enable_dialog_item(d, ID_PCM16, 1);
        window_enable_dialog_item(d, ID_DITHERED, 1);
    } else if (settings.DecodeMode == 1) {
        // The mode in force shows checked; Accept stores 1 either way.
        check(d, ID_DECODE_TO_FILE);
        if (int format = button_for(FORMAT, settings.OutputFormat))
            check(d, format);
        // A file type whose button is disabled still shows checked.
        if (int type = button_for(TYPE, settings.FileType))
            check(d, type);
    }
    if (int object = button_for(OBJECT, settings.ObjectType))
        check(d, object);
    for (const CheckBox& box : additions)
        if (*box.setting != 0)
            check(d, box.id);
}

static void on_playback(DialogRef* d)
{
    check(d, ID_WAV);
    enable_all(d, other_file_types, COUNT(other_file_types), 0);
    for (int id : wide_formats) {
        window_enable_dialog_item(d, id, 0);
        window_check_dialog_button(d, id, 0);
    }
    window_enable_dialog_item(d, ID_PCM16, 1);
    enable_all(d, dithered_formats, COUNT(dithered_formats), 1);
    // Exactly one 16-bit choice stays checked: a dithered one survives.
    int dithered_checked = 0;
    for (int id : dithered_formats)
        dithered_checked |= window_is_dialog_button_checked(d, id);
    if (!dithered_checked)
        check(d, ID_PCM16);
}

static void on_decode_to_file(DialogRef* d)
{
    enable_all(d, other_file_types, COUNT(other_file_types), 0);
    enable_all(d, wide_formats, COUNT(wide_formats), 1);
    window_enable_dialog_item(d, ID_PCM16, 1);
    enable_all(d, dithered_formats, COUNT(dithered_formats), 1);
}

// Each group's first checked button sets JobSettings, then the setting; a
// group with none checked keeps what it had. Each check box stores 0 or, when
// checked, 1 (a value already on, 8 say, stays as it is).
static void on_accept(DialogRef* d)
{
    for (const RadioGroup& group : groups) {
        for (int i = 0; i < group.count; i++) {
            if (window_is_dialog_button_checked(d, group.buttons[i].id)) {
                group.set_job(group.buttons[i].value);
                *group.setting = group.buttons[i].value;
                break;
            }
        }
    }
    for (const CheckBox& box : additions) {
        int32_t value = 0;
        if (window_is_dialog_button_checked(d, box.id))
            value = *box.setting != 0 ? *box.setting : 1;
        box.set_job(value);
        *box.setting = value;
    }
}

int options_dialog_proc(DialogRef* dialog, int event, int id)
{
    switch (event) {
    case DIALOG_EVENT_INIT:
        on_init(dialog);
        return 0;
    case DIALOG_EVENT_COMMAND:
        switch (id) {
        case ID_PLAYBACK:
            on_playback(dialog);
            return 0;
        case ID_DECODE_TO_FILE:
            on_decode_to_file(dialog);
            return 0;
        case ID_ACCEPT:
            on_accept(dialog);
            window_end_dialog(dialog, DIALOG_END_ACCEPTED);
            return 1;
        case ID_ABOUT_OK:
            window_end_dialog(dialog, DIALOG_END_ABOUT_OK);
            return 1;
        default:
            // Esc arrives here as the cancel command and closes nothing.
            return 0;
        }
    case DIALOG_EVENT_CLOSE:
        window_end_dialog(dialog, DIALOG_END_CLOSED);
        return 0;
    default:
        return 0;
    }
}
