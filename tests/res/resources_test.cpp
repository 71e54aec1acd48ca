// The menu and the two dialog templates: the texts and ids a user and the
// dialog procedure rely on, and the layout's properties (everything inside
// the dialog and inside its group, nothing overlapping, the radio groups
// where the group boxes are), rather than a copy of every coordinate.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "res/resources.h"

namespace {

struct Rect {
    int left, top, right, bottom;
};

Rect rect_of(const DialogControl& c) { return {c.x, c.y, c.x + c.width, c.y + c.height}; }

bool inside(const Rect& in, const Rect& out)
{
    return in.left >= out.left && in.top >= out.top && in.right <= out.right && in.bottom <= out.bottom;
}

bool overlap(const Rect& a, const Rect& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

std::string name(const DialogControl& c)
{
    return std::to_string(c.id) + " \"" + (c.text ? c.text : "") + "\"";
}

// The group box holding control `i`, or -1.
int group_of(const DialogTemplate* t, int i)
{
    for (int g = 0; g < t->control_count; g++)
        if (g != i && t->controls[g].kind == CONTROL_GROUP_BOX && t->controls[i].kind != CONTROL_GROUP_BOX &&
            inside(rect_of(t->controls[i]), rect_of(t->controls[g])))
            return g;
    return -1;
}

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

struct Choice {
    int id;
    const char* text;
};

struct Group {
    const char* caption;
    std::vector<Choice> radios; // in template order
};

TEST(Resources, OptionsDialogOffersEachChoiceInItsGroup)
{
    const DialogTemplate* t = find_dialog_template(DIALOG_OPTIONS);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->caption, "Decoder Options V1.2");
    EXPECT_STREQ(t->font_face, "MS Sans Serif");
    EXPECT_EQ(t->font_points, 8);
    const Group groups[] = {
        {"Decoding Settings", {{ID_PLAYBACK, "Playback"}, {ID_DECODE_TO_FILE, "Decode to File"}}},
        {"Output Format Settings",
         {{ID_WAV, "Microsoft WAV"},
          {ID_AIFF, "Apple/SGI AIFF"},
          {ID_SUN_AU, "Sun/NeXT AU"},
          {ID_DEC_AU, "DEC AU"}}},
        {"Output Sample Format Settings",
         {{ID_PCM16, "16 bit PCM"},
          {ID_PCM24, "24 bit PCM"},
          {ID_PCM32, "32 bit PCM"},
          {ID_FLOAT32, "32 bit floats"},
          {ID_DITHERED, "16 bit PCM - Dithered"},
          {ID_DITHERED_LIGHT, "16 bit PCM - Dithered with"},
          {ID_DITHERED_MEDIUM, "16 bit PCM - Dithered with"},
          {ID_DITHERED_HEAVY, "16 bit PCM - Dithered with"}}},
        {"Object Type Settings",
         {{ID_MAIN, "Main"},
          {ID_LOW_COMPLEXITY, "Low Complexity"},
          {ID_LTP, "Long Term Prediction"},
          {ID_LOW_DELAY, "Low Delay"}}},
    };
    int previous_box = -1;
    for (const Group& g : groups) {
        SCOPED_TRACE(g.caption);
        int box = -1;
        for (int i = 0; i < t->control_count; i++)
            if (t->controls[i].kind == CONTROL_GROUP_BOX && t->controls[i].text &&
                std::strcmp(t->controls[i].text, g.caption) == 0)
                box = i;
        ASSERT_GE(box, 0);
        EXPECT_GT(box, previous_box); // the groups in this order, top to bottom
        previous_box = box;
        std::vector<int> radios;
        for (int i = 0; i < t->control_count; i++)
            if (t->controls[i].kind == CONTROL_AUTO_RADIO && group_of(t, i) == box)
                radios.push_back(i);
        ASSERT_EQ(radios.size(), g.radios.size());
        for (size_t r = 0; r < radios.size(); r++) {
            const DialogControl& c = t->controls[radios[r]];
            SCOPED_TRACE(name(c));
            EXPECT_EQ(c.id, g.radios[r].id);
            EXPECT_STREQ(c.text, g.radios[r].text);
            // An automatic radio group runs from a button that starts one to
            // the next control that does: one group per box.
            EXPECT_EQ(c.group_start != 0, r == 0);
            for (int between = r > 0 ? radios[r - 1] + 1 : radios[r]; between < radios[r]; between++) {
                EXPECT_FALSE(t->controls[between].group_start) << name(t->controls[between]);
            }
            // Only WAV can be written with a header, so the other types start disabled.
            EXPECT_EQ(c.disabled != 0, c.id == ID_AIFF || c.id == ID_SUN_AU || c.id == ID_DEC_AU);
        }
    }
    // The second lines of the three noise-shaped choices, beside their buttons.
    for (const char* words : {"LIGHT Noise Shaping", "MEDIUM Noise Shaping", "HEAVY Noise Shaping"}) {
        int found = 0;
        for (int i = 0; i < t->control_count; i++)
            if (t->controls[i].kind == CONTROL_LEFT_TEXT && std::strcmp(t->controls[i].text, words) == 0) {
                found++;
                EXPECT_TRUE(t->controls[i].group_start) << words; // keeps it out of the radio group
            }
        EXPECT_EQ(found, 1) << words;
    }
    int accept = dialog_control_index(t, ID_ACCEPT);
    ASSERT_GE(accept, 0);
    const DialogControl& a = t->controls[accept];
    EXPECT_EQ(a.kind, CONTROL_PUSH_BUTTON);
    EXPECT_STREQ(a.text, "Accept");
    EXPECT_TRUE(a.default_button);
    EXPECT_TRUE(a.tab_stop);
    for (int i = 0; i < t->control_count; i++)
        if (t->controls[i].kind == CONTROL_GROUP_BOX) {
            EXPECT_GE(a.y, t->controls[i].y + t->controls[i].height)
                << "Accept below " << name(t->controls[i]);
        }
}

// The opt-in additions: three check boxes in a group of their own below the
// others, the first starting a group so that no radio group runs into them.
TEST(Resources, OptionsDialogHasTheAdditionsBelowTheOtherGroups)
{
    const DialogTemplate* t = find_dialog_template(DIALOG_OPTIONS);
    ASSERT_NE(t, nullptr);
    int box = -1;
    for (int i = 0; i < t->control_count; i++)
        if (t->controls[i].kind == CONTROL_GROUP_BOX && t->controls[i].text &&
            std::strcmp(t->controls[i].text, "Additions") == 0)
            box = i;
    ASSERT_GE(box, 0);
    std::vector<int> boxes;
    for (int i = 0; i < t->control_count; i++) {
        const DialogControl& c = t->controls[i];
        if (c.kind == CONTROL_GROUP_BOX && i != box) {
            EXPECT_GE(t->controls[box].y, c.y + c.height) << "below " << name(c);
        }
        if (c.kind == CONTROL_AUTO_CHECKBOX) {
            EXPECT_EQ(group_of(t, i), box) << name(c);
            boxes.push_back(c.id);
            EXPECT_EQ(c.group_start != 0, boxes.size() == 1) << name(c);
            EXPECT_FALSE(c.disabled) << name(c);
            EXPECT_GT(std::strlen(c.text), 0u);
        }
    }
    EXPECT_EQ(boxes, (std::vector<int>{ID_EXACT_LENGTH, ID_TAGS, ID_SPLIT_CHAPTERS}));
}

TEST(Resources, AboutBoxShowsTheVersionThePictureAndOk)
{
    const DialogTemplate* t = find_dialog_template(DIALOG_ABOUT);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->caption, "About Brindlewok V" BRINDLEWOK_VERSION);
    ASSERT_GE(t->control_count, 2);
    EXPECT_STREQ(t->controls[1].text, "A decoder to decode/playback aac/Mpeg4 files.");
    int pictures = 0;
    for (int i = 0; i < t->control_count; i++) {
        const DialogControl& c = t->controls[i];
        SCOPED_TRACE(name(c));
        if (c.kind == CONTROL_PICTURE) {
            pictures++;
            EXPECT_EQ(c.bitmap, BITMAP_FRAME_FIRST);
            EXPECT_GE(group_of(t, i), 0);
        } else {
            EXPECT_EQ(c.bitmap, 0);
        }
        if (c.kind == CONTROL_LEFT_TEXT || c.kind == CONTROL_CENTER_TEXT) {
            EXPECT_GT(std::strlen(c.text), 0u);
        }
    }
    EXPECT_EQ(pictures, 1);
    int ok = dialog_control_index(t, ID_ABOUT_OK);
    ASSERT_GE(ok, 0);
    EXPECT_STREQ(t->controls[ok].text, "OK");
    EXPECT_TRUE(t->controls[ok].default_button);
    EXPECT_EQ(find_dialog_template(103), nullptr);
}

// Both dialogs: every control inside the dialog, every text and button
// inside a group box (but the dialog's own button), and no two controls on
// top of one another.
TEST(Resources, DialogControlsFitWithoutOverlap)
{
    for (int id : {DIALOG_OPTIONS, DIALOG_ABOUT}) {
        const DialogTemplate* t = find_dialog_template(id);
        ASSERT_NE(t, nullptr);
        SCOPED_TRACE(t->caption);
        const Rect dialog{0, 0, t->width, t->height};
        for (int i = 0; i < t->control_count; i++) {
            const DialogControl& c = t->controls[i];
            SCOPED_TRACE(name(c));
            EXPECT_TRUE(inside(rect_of(c), dialog));
            if (c.kind != CONTROL_GROUP_BOX && c.kind != CONTROL_PUSH_BUTTON) {
                EXPECT_GE(group_of(t, i), 0);
            }
            for (int j = i + 1; j < t->control_count; j++) {
                const DialogControl& d = t->controls[j];
                if (c.kind == CONTROL_GROUP_BOX || d.kind == CONTROL_GROUP_BOX) {
                    // Boxes nest or stand apart; they never cross.
                    Rect r = rect_of(c), q = rect_of(d);
                    EXPECT_TRUE(!overlap(r, q) || inside(r, q) || inside(q, r)) << name(d);
                } else {
                    EXPECT_FALSE(overlap(rect_of(c), rect_of(d))) << name(d);
                }
            }
        }
    }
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
