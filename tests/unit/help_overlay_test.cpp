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

TEST(KeyTable, EveryKeyHasItsAllegroAndXNames)
{
   for (int i = 0; i < VIEWER_KEY_COUNT; i++) {
      SCOPED_TRACE(i);
      const VIEWER_KEY &k = VIEWER_KEYS[i];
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
