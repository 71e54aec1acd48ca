// The menu and dialog templates, with their texts exactly as the program
// shows them.
#include "resources.h"

// Holds the popup menu and the two dialogs as constant tables and looks dialogs and their controls
// up by id. A dialog's template points at its control table and carries that table's length, so a
// caller first finds the template and then searches it for a control's index. Nothing here is
// allocated or changed at run time, so the pointers handed out stay valid for the whole run and
// are not to be freed.
const char MAIN_MENU_TITLE[] = "Menu";

// A separator has command 0 and a null text, so code that walks the table must test for it before
// using the text.
const MenuItem main_menu_items[] = {
    {CMD_DECODER_OPTIONS, "&Decoder Options"},
    {CMD_STOP_DECODING, "&Stop Decoding"},
    {CMD_ABOUT, "&About"},
    {0, nullptr},
    {CMD_ERRORS_TO_LOG, "&Errors to Log File"},
    {CMD_ALWAYS_ON_TOP, "&Always on Top"},
    {0, nullptr},
    {CMD_EXIT, "E&xit\tAlt+F4"},
};
// Other files see the array only as an extern of unknown length and cannot take its sizeof, so the
// count is exported with it. Here it is 8: six commands and two separators.
const int main_menu_item_count = sizeof main_menu_items / sizeof main_menu_items[0];

// kind, id, text, x, y, width, height, group start, disabled, default, tab stop, bitmap
static const DialogControl options_controls[] = {
    {CONTROL_GROUP_BOX, CONTROL_NO_ID, "Decoding Settings", 7, 7, 241, 23, 0, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, ID_PLAYBACK, "Playback", 15, 17, 55, 10, 1, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, ID_DECODE_TO_FILE, "Decode to File", 125, 17, 65, 10, 0, 0, 0, 0, 0},
    {CONTROL_GROUP_BOX, CONTROL_NO_ID, "Output Format Settings", 7, 31, 241, 50, 0, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, ID_WAV, "Microsoft WAV", 15, 45, 65, 10, 1, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, ID_AIFF, "Apple/SGI AIFF", 125, 45, 65, 10, 0, 1, 0, 0, 0},
    {CONTROL_AUTO_RADIO, ID_SUN_AU, "Sun/NeXT AU", 15, 60, 65, 10, 0, 1, 0, 0, 0},
    {CONTROL_AUTO_RADIO, ID_DEC_AU, "DEC AU", 125, 60, 65, 10, 0, 1, 0, 0, 0},
    {CONTROL_GROUP_BOX, CONTROL_NO_ID, "Output Sample Format Settings", 7, 82, 241, 91, 0, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, ID_PCM16, "16 bit PCM", 15, 96, 65, 10, 1, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, ID_PCM24, "24 bit PCM", 125, 96, 65, 10, 0, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, ID_PCM32, "32 bit PCM", 15, 111, 65, 10, 0, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, ID_FLOAT32, "32 bit floats", 125, 111, 65, 10, 0, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, ID_DITHERED, "16 bit PCM - Dithered", 15, 126, 83, 10, 0, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, ID_DITHERED_LIGHT, "16 bit PCM - Dithered with", 125, 126, 98, 10, 0, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, ID_DITHERED_MEDIUM, "16 bit PCM - Dithered with", 15, 146, 98, 10, 0, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, ID_DITHERED_HEAVY, "16 bit PCM - Dithered with", 125, 146, 98, 10, 0, 0, 0, 0, 0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, "LIGHT Noise Shaping", 138, 136, 70, 8, 1, 0, 0, 0, 0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, "HEAVY Noise Shaping", 138, 156, 73, 8, 1, 0, 0, 0, 0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, "MEDIUM Noise Shaping", 28, 156, 78, 8, 1, 0, 0, 0, 0},
    {CONTROL_GROUP_BOX, CONTROL_NO_ID, "Object Type Settings", 7, 174, 241, 50, 0, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, ID_MAIN, "Main", 15, 188, 65, 10, 1, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, ID_LOW_COMPLEXITY, "Low Complexity", 125, 188, 65, 10, 0, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, ID_LTP, "Long Term Prediction", 15, 203, 85, 10, 0, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, ID_LOW_DELAY, "Low Delay", 125, 203, 65, 10, 0, 0, 0, 0, 0},
    // The opt-in additions, below the rest; Accept moves down with them.
    {CONTROL_GROUP_BOX, CONTROL_NO_ID, "Additions", 7, 225, 241, 50, 0, 0, 0, 0, 0},
    {CONTROL_AUTO_CHECKBOX, ID_EXACT_LENGTH, "Exact length: cut the encoder's priming and padding", 15, 239,
     225, 10, 1, 0, 0, 0, 0},
    {CONTROL_AUTO_CHECKBOX, ID_TAGS, "Copy tags and cover art", 15, 254, 105, 10, 0, 0, 0, 0, 0},
    {CONTROL_AUTO_CHECKBOX, ID_SPLIT_CHAPTERS, "One file per chapter", 125, 254, 110, 10, 0, 0, 0, 0, 0},
    {CONTROL_PUSH_BUTTON, ID_ACCEPT, "Accept", 102, 284, 50, 16, 0, 0, 1, 1, 0},
};

// Each line of text is a control of its own, so the licence is broken by hand: lines follow 10
// units apart, and the step from 92 to 112 leaves one line blank between the paragraphs. A longer
// sentence has to be split over further rows, and the button and the dialog's height moved down to
// fit.
static const DialogControl about_controls[] = {
    {CONTROL_GROUP_BOX, CONTROL_NO_ID, nullptr, 7, 5, 241, 157, 0, 0, 0, 0, 0},
    {CONTROL_CENTER_TEXT, CONTROL_NO_ID, "A decoder to decode/playback aac/Mpeg4 files.", 70, 13, 155, 8, 1,
     0, 0, 0, 0},
    {CONTROL_CENTER_TEXT, CONTROL_NO_ID, "By the Brindlewok team", 70, 30, 97, 8, 1, 0, 0, 0, 0},
    {CONTROL_CENTER_TEXT, CONTROL_NO_ID, "AAC decoding by the libfaad2 library", 70, 46, 145, 8, 1, 0, 0, 0,
     0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, "Brindlewok is free software: you can redistribute it", 13, 62, 212, 8,
     1, 0, 0, 0, 0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, "and/or modify it under the terms of the GNU General", 13, 72, 215, 8,
     1, 0, 0, 0, 0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, "Public License, version 2 or (at your option) any", 13, 82, 224, 8, 1,
     0, 0, 0, 0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, "later version.", 13, 92, 54, 8, 1, 0, 0, 0, 0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, "It is distributed in the hope that it will be", 13, 112, 195, 8, 1, 0,
     0, 0, 0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, "useful, but WITHOUT ANY WARRANTY; without even the", 13, 122, 213, 8,
     1, 0, 0, 0, 0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, "implied warranty of MERCHANTABILITY or FITNESS FOR", 13, 132, 218, 8,
     1, 0, 0, 0, 0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, "A PARTICULAR PURPOSE. See the GPL.", 13, 142, 170, 8, 1, 0, 0, 0, 0},
    {CONTROL_PUSH_BUTTON, ID_ABOUT_OK, "OK", 102, 171, 50, 16, 0, 0, 1, 1, 0},
    {CONTROL_PICTURE, CONTROL_NO_ID, nullptr, 12, 13, 43, 40, 0, 0, 0, 0, BITMAP_FRAME_FIRST},
};

// The counts come from the tables, so a control added above is included without a change here, but
// the sizes are plain numbers. The options dialog's last button ends at 284 + 16 = 300 of 308
// units, the about box's at 171 + 16 = 187 of 194. The about caption is joined from adjacent
// literals, which needs BRINDLEWOK_VERSION to be a string literal too.
static const DialogTemplate templates[] = {
    {DIALOG_OPTIONS, "Decoder Options V1.2", 255, 308, "MS Sans Serif", 8, options_controls,
     sizeof options_controls / sizeof options_controls[0]},
    {DIALOG_ABOUT, "About Brindlewok V" BRINDLEWOK_VERSION, 255, 194, "MS Sans Serif", 8, about_controls,
     sizeof about_controls / sizeof about_controls[0]},
};

// A linear search is enough for two entries; callers must be ready for null.
const DialogTemplate* find_dialog_template(int id)
{
    // By reference, because the address returned must be that of the table's entry and not of a
    // loop copy.
    for (const DialogTemplate& t : templates)
        if (t.id == id)
            return &t;
    return nullptr;
}

// Returns a position in the dialog's own control table, so the result indexes dialog->controls
// directly: ID_PLAYBACK in the options dialog gives 1, since the group box before it takes index
// 0.
int dialog_control_index(const DialogTemplate* dialog, int id)
{
    // Many controls share CONTROL_NO_ID, and a search for it would return the first of them, so it
    // counts as not found. A null dialog is accepted, which lets a failed find_dialog_template
    // result be passed straight in.
    if (!dialog || id == CONTROL_NO_ID)
        return -1;
    for (int i = 0; i < dialog->control_count; i++)
        if (dialog->controls[i].id == id)
            return i;
    return -1;
}
