/*
 * Checks the text of two help screens against the table of viewer keys, and then the table itself.
 * The plain viewer's lines are rebuilt from the table's help strings and compared in table order,
 * while the longer list of pixscope-open is compared with text written out here. Keys are looked
 * up by action with find_viewer_key, and their timing, program bits and scancodes are then
 * examined. The last test walks the whole table and compares the lengths of each entry's two name
 * lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app.h"

namespace {

TEST(HelpOverlay, SixteenLinesThatFitEveryScreen)
{
   ASSERT_EQ(help_line_count, 16);
   for (int i : {0, 1, 3, 13})
      EXPECT_STREQ(help_lines[i], " ");
   EXPECT_STREQ(help_lines[2], "=*= PIXSCOPE Keys =*=");
   EXPECT_STREQ(help_lines[12], "ESC - Load a new image");
}

TEST(HelpOverlay, TheKeyLinesAreTheKeyTablesInItsOrder)
{
   std::vector<std::string> expected;
   for (int i = 0; i < VIEWER_KEY_COUNT; i++) {
      // The & binds tighter than &&, so the program bit is tested by itself. The null test comes
      // first because a std::string cannot be built from a null pointer.
      if (VIEWER_KEYS[i].help && VIEWER_KEYS[i].programs & IN_PIXSCOPE)
         expected.emplace_back(VIEWER_KEYS[i].help);
   }
   ASSERT_EQ(expected.size(), 9u);
   for (size_t i = 0; i < expected.size(); i++)
      EXPECT_EQ(help_lines[4 + i], expected[i]) << "line " << 4 + i;
}

TEST(HelpOverlay, EveryKeyOfTheViewLoopIsDescribed)
{
   for (KEY_ACTION action : {KEY_ACTION_GREY, KEY_ACTION_COLOUR, KEY_ACTION_SAVE_JPEG,
                             KEY_ACTION_SAVE_BMP, KEY_ACTION_SAVE_PCX, KEY_ACTION_DELETE,
                             KEY_ACTION_COPY, KEY_ACTION_HELP, KEY_ACTION_LEAVE}) {
      SCOPED_TRACE(action);
      const VIEWER_KEY *k = find_viewer_key(action);
      ASSERT_NE(k, nullptr);
      ASSERT_NE(k->help, nullptr);
      EXPECT_EQ(k->timing, KEY_WHILE_HELD);
      /* The line starts with the key's name and " - ". */
      EXPECT_NE(std::string(k->help).find(" - "), std::string::npos);
   }
}

/* The four lines of the zoom keys come after the stepping keys: pixscope-open
 * draws its help at 1:1 on a window of the picture's zoomed size. */
TEST(HelpOverlay, PixscopeOpensTwentyTwoLinesHaveTheZoomKeys)
{
   const char *const expected[] = {
      "=*= PIXSCOPE Keys =*=",
      " ",
      "G - Change image to greyscale",
      "R - Revert to colour",
      "J - Save image as JPEG",
      "B - Save image as BMP",
      "P - Save image as PCX",
      "D - Delete an image",
      "C - Copy an image",
      "F1 - Toggle this help blurb",
      "ESC - Load a new image",
      "Right/Space - Next image",
      "Left/BackSpace - Previous image",
      "Home/End - First/last image",
      "+/- - Zoom in/out",
      "0/Z - Actual size/Fit to screen",
      "F/F11 - Toggle full screen",
      "A - Toggle 4:3 shape of 320/640",
      "Q - Quit",
      " ",
      help_lines[14],
      help_lines[15],
   };
   // The array above has 22 entries too, so a different count must end the test before the loop
   // reads past it.
   ASSERT_EQ(open_help_line_count, 22);
   for (int i = 0; i < open_help_line_count; i++)
      EXPECT_STREQ(open_help_lines[i], expected[i]) << "line " << i;
}

TEST(KeyTable, PixscopeOpensStepsActOncePerPressInItAlone)
{
   for (KEY_ACTION action :
        {KEY_ACTION_NEXT, KEY_ACTION_PREVIOUS, KEY_ACTION_FIRST, KEY_ACTION_LAST, KEY_ACTION_QUIT,
         KEY_ACTION_ZOOM_IN, KEY_ACTION_ZOOM_OUT, KEY_ACTION_ACTUAL_SIZE, KEY_ACTION_FIT,
         KEY_ACTION_FULLSCREEN, KEY_ACTION_CRT_SHAPE}) {
      SCOPED_TRACE(action);
      const VIEWER_KEY *k = find_viewer_key(action);
      ASSERT_NE(k, nullptr);
      EXPECT_EQ(k->timing, KEY_ONCE_PER_PRESS);
      // Compares the whole value, not one bit, so an entry that also belonged to another program
      // would fail.
      EXPECT_EQ(k->programs, IN_PIXSCOPE_OPEN);
   }
   const struct {
      KEY_ACTION action;
      std::vector<int> scancodes;
   } cases[] = {
      {KEY_ACTION_NEXT, {KEY_RIGHT, KEY_PGDN, KEY_SPACE}},
      {KEY_ACTION_PREVIOUS, {KEY_LEFT, KEY_PGUP, KEY_BACKSPACE}},
      {KEY_ACTION_FIRST, {KEY_HOME}},
      {KEY_ACTION_LAST, {KEY_END}},
      {KEY_ACTION_QUIT, {KEY_Q}},
      {KEY_ACTION_ZOOM_IN, {KEY_EQUALS, KEY_PLUS_PAD}},
      {KEY_ACTION_ZOOM_OUT, {KEY_MINUS, KEY_MINUS_PAD}},
      {KEY_ACTION_ACTUAL_SIZE, {KEY_0, KEY_0_PAD}},
      {KEY_ACTION_FIT, {KEY_Z}},
      {KEY_ACTION_FULLSCREEN, {KEY_F, KEY_F11}},
      {KEY_ACTION_CRT_SHAPE, {KEY_A}},
   };
   for (const auto &c : cases) {
      const VIEWER_KEY *k = find_viewer_key(c.action);
      for (int scancode : c.scancodes) {
         // A fresh array for each scancode means every alternative has to count as held by itself,
         // with no help from the one before.
         char held[KEY_MAX] = {0};
         held[scancode] = 1;
         EXPECT_TRUE(key_is_held(k, held)) << scancode;
      }
   }
}

TEST(KeyTable, EveryKeyHasItsAllegroAndXNames)
{
   for (int i = 0; i < VIEWER_KEY_COUNT; i++) {
      SCOPED_TRACE(i);
      const VIEWER_KEY &k = VIEWER_KEYS[i];
      // Both lists end at the first zero or at KEY_NAMES_MAX. The bound is tested before the
      // element because a full list has no zero to stop at.
      int scancodes = 0, keysyms = 0;
      while (scancodes < KEY_NAMES_MAX && k.scancodes[scancodes])
         scancodes++;
      while (keysyms < KEY_NAMES_MAX && k.keysyms[keysyms])
         keysyms++;
      EXPECT_GT(scancodes, 0);
      EXPECT_EQ(scancodes, keysyms);
      EXPECT_NE(k.programs & IN_BOTH, 0);
   }
}

} // namespace
