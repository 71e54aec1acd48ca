// The program's resources as data: the popup menu, the two dialog templates
// and the ids of the pictures and the icon. Positions and sizes of dialog
// controls are in dialog units, as the templates give them.
#pragma once

enum ResourceId {
    DIALOG_OPTIONS = 101,
    DIALOG_ABOUT = 102,
    BITMAP_FRAME_FIRST = 112, // frames 0..7 are bitmaps 112..119; 112 rests
    BITMAP_FRAME_COUNT = 8,
    MENU_MAIN = 124,
    ICON_MAIN = 130,
};

// Commands of the popup menu.
enum MenuCommand {
    CMD_DECODER_OPTIONS = 40005,
    CMD_STOP_DECODING = 40006,
    CMD_ABOUT = 40007,
    CMD_ERRORS_TO_LOG = 40008,
    CMD_ALWAYS_ON_TOP = 40015,
    CMD_EXIT = 40019,
};

// The value a checked menu item reports, which the toggles store.
enum { MENU_CHECKED = 8, MENU_UNCHECKED = 0 };

struct MenuItem {
    int command;      // 0 for a separator
    const char* text; // "&" marks the mnemonic; "\t" sets the key hint apart
};

// Menu 124's popup "Menu", in order.
extern const MenuItem main_menu_items[];
extern const int main_menu_item_count;
extern const char MAIN_MENU_TITLE[]; // "Menu"

enum ControlKind {
    CONTROL_GROUP_BOX,
    CONTROL_AUTO_RADIO,
    CONTROL_AUTO_CHECKBOX, // a click turns its check mark over, and nothing else
    CONTROL_LEFT_TEXT,
    CONTROL_CENTER_TEXT,
    CONTROL_PUSH_BUTTON,
    CONTROL_PICTURE, // a bitmap static with a sunken edge
};

enum { CONTROL_NO_ID = -1 };

// The ids of the dialogs' controls that the program refers to.
enum DialogControlId {
    ID_ACCEPT = 1001,
    ID_PLAYBACK = 1005,
    ID_DECODE_TO_FILE = 1008,
    ID_WAV = 1014,
    ID_AIFF = 1015,
    ID_SUN_AU = 1016,
    ID_DEC_AU = 1017,
    ID_PCM16 = 1018,
    ID_PCM24 = 1020,
    ID_PCM32 = 1021,
    ID_FLOAT32 = 1022,
    ID_MAIN = 1023,
    ID_LOW_COMPLEXITY = 1024,
    ID_LTP = 1025,
    ID_LOW_DELAY = 1026,
    ID_DITHERED = 1027,
    ID_DITHERED_LIGHT = 1028,
    ID_DITHERED_MEDIUM = 1029,
    ID_DITHERED_HEAVY = 1030,
    ID_ABOUT_OK = 1033,
    ID_EXACT_LENGTH = 1034, // the opt-in additions' check boxes
    ID_TAGS = 1035,
    ID_SPLIT_CHAPTERS = 1036,
};

struct DialogControl {
    int kind;         // ControlKind
    int id;           // CONTROL_NO_ID for controls nothing refers to
    const char* text; // null for a group box without text and for a picture
    int x, y, width, height;
    int group_start; // starts a group (tab and radio group order)
    int disabled;
    int default_button;
    int tab_stop;
    int bitmap; // CONTROL_PICTURE: the bitmap id; else 0
};

struct DialogTemplate {
    int id;
    const char* caption;
    int width, height;     // dialog units
    const char* font_face; // the template's face; the platform substitutes
    int font_points;
    const DialogControl* controls; // in template order
    int control_count;
};

// Template 101 or 102; null for any other id.
const DialogTemplate* find_dialog_template(int id);

// The index of control `id` in `dialog`, or -1.
int dialog_control_index(const DialogTemplate* dialog, int id);
