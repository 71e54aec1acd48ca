// The menu and the two dialog templates against the published layout: every
// item and control with its kind, id, text, position, size and flags.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "res/resources.h"

namespace {

struct ExpectedControl {
    int kind;
    int id;
    const char* text; // null: no text; OWN_WORDS: our own wording, any non-empty text
    int x, y, width, height;
    int group_start, disabled, default_button, tab_stop;
};

const char OWN_WORDS[] = "(own words)";
enum { G = 1 }; // for readability of the flag columns

const ExpectedControl options_expected[] = {
    {CONTROL_GROUP_BOX, CONTROL_NO_ID, "Decoding Settings", 7, 7, 241, 23, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, 1005, "Playback", 15, 17, 55, 10, G, 0, 0, 0},
    {CONTROL_AUTO_RADIO, 1008, "Decode to File", 125, 17, 65, 10, 0, 0, 0, 0},
    {CONTROL_GROUP_BOX, CONTROL_NO_ID, "Output Format Settings", 7, 31, 241, 50, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, 1014, "Microsoft WAV", 15, 45, 65, 10, G, 0, 0, 0},
    {CONTROL_AUTO_RADIO, 1015, "Apple/SGI AIFF", 125, 45, 65, 10, 0, 1, 0, 0},
    {CONTROL_AUTO_RADIO, 1016, "Sun/NeXT AU", 15, 60, 65, 10, 0, 1, 0, 0},
    {CONTROL_AUTO_RADIO, 1017, "DEC AU", 125, 60, 65, 10, 0, 1, 0, 0},
    {CONTROL_GROUP_BOX, CONTROL_NO_ID, "Output Sample Format Settings", 7, 82, 241, 91, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, 1018, "16 bit PCM", 15, 96, 65, 10, G, 0, 0, 0},
    {CONTROL_AUTO_RADIO, 1020, "24 bit PCM", 125, 96, 65, 10, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, 1021, "32 bit PCM", 15, 111, 65, 10, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, 1022, "32 bit floats", 125, 111, 65, 10, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, 1027, "16 bit PCM - Dithered", 15, 126, 83, 10, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, 1028, "16 bit PCM - Dithered with", 125, 126, 98, 10, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, 1029, "16 bit PCM - Dithered with", 15, 146, 98, 10, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, 1030, "16 bit PCM - Dithered with", 125, 146, 98, 10, 0, 0, 0, 0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, "LIGHT Noise Shaping", 138, 136, 70, 8, G, 0, 0, 0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, "HEAVY Noise Shaping", 138, 156, 73, 8, G, 0, 0, 0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, "MEDIUM Noise Shaping", 28, 156, 78, 8, G, 0, 0, 0},
    {CONTROL_GROUP_BOX, CONTROL_NO_ID, "Object Type Settings", 7, 174, 241, 50, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, 1023, "Main", 15, 188, 65, 10, G, 0, 0, 0},
    {CONTROL_AUTO_RADIO, 1024, "Low Complexity", 125, 188, 65, 10, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, 1025, "Long Term Prediction", 15, 203, 85, 10, 0, 0, 0, 0},
    {CONTROL_AUTO_RADIO, 1026, "Low Delay", 125, 203, 65, 10, 0, 0, 0, 0},
    // The additions' group below the rest, and Accept moved down by its height.
    {CONTROL_GROUP_BOX, CONTROL_NO_ID, "Additions", 7, 225, 241, 50, 0, 0, 0, 0},
    {CONTROL_AUTO_CHECKBOX, 1034, OWN_WORDS, 15, 239, 105, 10, G, 0, 0, 0},
    {CONTROL_AUTO_CHECKBOX, 1035, OWN_WORDS, 125, 239, 110, 10, 0, 0, 0, 0},
    {CONTROL_AUTO_CHECKBOX, 1036, OWN_WORDS, 15, 254, 105, 10, 0, 0, 0, 0},
    {CONTROL_PUSH_BUTTON, 1001, "Accept", 102, 284, 50, 16, 0, 0, 1, 1},
};

const ExpectedControl about_expected[] = {
    {CONTROL_GROUP_BOX, CONTROL_NO_ID, nullptr, 7, 5, 241, 157, 0, 0, 0, 0},
    {CONTROL_CENTER_TEXT, CONTROL_NO_ID, "A decoder to decode/playback aac/Mpeg4 files.", 70, 13, 155, 8, G,
     0, 0, 0},
    {CONTROL_CENTER_TEXT, CONTROL_NO_ID, OWN_WORDS, 70, 30, 97, 8, G, 0, 0, 0},
    {CONTROL_CENTER_TEXT, CONTROL_NO_ID, OWN_WORDS, 70, 46, 145, 8, G, 0, 0, 0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, OWN_WORDS, 13, 62, 212, 8, G, 0, 0, 0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, OWN_WORDS, 13, 72, 215, 8, G, 0, 0, 0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, OWN_WORDS, 13, 82, 224, 8, G, 0, 0, 0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, OWN_WORDS, 13, 92, 54, 8, G, 0, 0, 0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, OWN_WORDS, 13, 112, 195, 8, G, 0, 0, 0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, OWN_WORDS, 13, 122, 213, 8, G, 0, 0, 0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, OWN_WORDS, 13, 132, 218, 8, G, 0, 0, 0},
    {CONTROL_LEFT_TEXT, CONTROL_NO_ID, OWN_WORDS, 13, 142, 170, 8, G, 0, 0, 0},
    {CONTROL_PUSH_BUTTON, 1033, "OK", 102, 171, 50, 16, 0, 0, 1, 1},
    {CONTROL_PICTURE, CONTROL_NO_ID, nullptr, 12, 13, 43, 40, 0, 0, 0, 0},
};

struct ExpectedTemplate {
    int id;
    const char* caption;
    int width, height;
    const ExpectedControl* controls;
    int count;
};

const ExpectedTemplate templates_expected[] = {
    {101, "Decoder Options V1.2", 255, 308, options_expected,
     static_cast<int>(sizeof options_expected / sizeof options_expected[0])},
    {102, "About Brindlewok V1.22", 255, 194, about_expected,
     static_cast<int>(sizeof about_expected / sizeof about_expected[0])},
};

std::string show(const char* s) { return s ? "\"" + std::string(s) + "\"" : "(none)"; }

TEST(Resources, MenuHasTheItemsInOrder)
{
    struct {
        int command;
        const char* text;
    } const expected[] = {
        {40005, "&Decoder Options"},
        {40006, "&Stop Decoding"},
        {40007, "&About"},
        {0, nullptr},
        {40008, "&Errors to Log File"},
        {40015, "&Always on Top"},
        {0, nullptr},
        {40019, "E&xit\tAlt+F4"},
    };
    EXPECT_STREQ(MAIN_MENU_TITLE, "Menu");
    EXPECT_EQ(MENU_MAIN, 124);
    ASSERT_EQ(main_menu_item_count, static_cast<int>(sizeof expected / sizeof expected[0]));
    for (int i = 0; i < main_menu_item_count; i++) {
        SCOPED_TRACE("menu item " + std::to_string(i));
        EXPECT_EQ(main_menu_items[i].command, expected[i].command);
        if (expected[i].text)
            EXPECT_STREQ(main_menu_items[i].text, expected[i].text);
        else
            EXPECT_EQ(main_menu_items[i].text, nullptr);
    }
}

TEST(Resources, DialogTemplatesMatchTheLayout)
{
    for (const ExpectedTemplate& et : templates_expected) {
        SCOPED_TRACE("template " + std::to_string(et.id));
        const DialogTemplate* t = find_dialog_template(et.id);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->caption, et.caption);
        EXPECT_EQ(t->width, et.width);
        EXPECT_EQ(t->height, et.height);
        EXPECT_STREQ(t->font_face, "MS Sans Serif");
        EXPECT_EQ(t->font_points, 8);
        ASSERT_EQ(t->control_count, et.count);
        for (int i = 0; i < et.count; i++) {
            const ExpectedControl& e = et.controls[i];
            const DialogControl& c = t->controls[i];
            SCOPED_TRACE("control " + std::to_string(i) + " id " + std::to_string(e.id) + " " + show(e.text));
            EXPECT_EQ(c.kind, e.kind);
            EXPECT_EQ(c.id, e.id);
            if (e.text == OWN_WORDS) {
                ASSERT_NE(c.text, nullptr);
                EXPECT_GT(std::strlen(c.text), 0u);
            } else if (e.text) {
                EXPECT_STREQ(c.text, e.text);
            } else {
                EXPECT_EQ(c.text, nullptr);
            }
            EXPECT_EQ(c.x, e.x);
            EXPECT_EQ(c.y, e.y);
            EXPECT_EQ(c.width, e.width);
            EXPECT_EQ(c.height, e.height);
            EXPECT_EQ(c.group_start != 0, e.group_start != 0);
            EXPECT_EQ(c.disabled != 0, e.disabled != 0);
            EXPECT_EQ(c.default_button != 0, e.default_button != 0);
            EXPECT_EQ(c.tab_stop != 0, e.tab_stop != 0);
            EXPECT_EQ(c.bitmap, e.kind == CONTROL_PICTURE ? BITMAP_FRAME_FIRST : 0);
        }
    }
    EXPECT_EQ(find_dialog_template(103), nullptr);
}

// The About box's own words: a credit for the decoder library and a GPL
// notice that says which versions and that there is no warranty.
TEST(Resources, AboutBoxCreditsTheLibraryAndStatesTheLicence)
{
    const DialogTemplate* t = find_dialog_template(DIALOG_ABOUT);
    ASSERT_NE(t, nullptr);
    ASSERT_GE(t->control_count, 12);
    EXPECT_NE(std::strstr(t->controls[3].text, "libfaad2"), nullptr) << t->controls[3].text;
    std::string first, second;
    for (int i = 4; i < 8; i++)
        first += std::string(t->controls[i].text) + " ";
    for (int i = 8; i < 12; i++)
        second += std::string(t->controls[i].text) + " ";
    for (const char* words :
         {"free software", "GNU General Public License", "version 2", "any later version"})
        EXPECT_NE(first.find(words), std::string::npos) << words << " not in: " << first;
    EXPECT_NE(second.find("WITHOUT ANY WARRANTY"), std::string::npos) << second;
}

} // namespace
