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
      if (VIEWER_KEYS[i].help)
         expected.emplace_back(VIEWER_KEYS[i].help);
   }
   ASSERT_EQ(expected.size(), 9u);
   for (size_t i = 0; i < expected.size(); i++)
      EXPECT_EQ(help_lines[4 + i], expected[i]) << "line " << 4 + i;
}

/* Every key that acts says so in the help; the selectors' Enter alone has
 * neither an action nor a line. */
TEST(HelpOverlay, EveryKeyThatActsIsDescribed)
{
   int acting = 0;
   for (int i = 0; i < VIEWER_KEY_COUNT; i++) {
      SCOPED_TRACE(i);
      const VIEWER_KEY &k = VIEWER_KEYS[i];
      EXPECT_EQ(k.act != nullptr, k.help != nullptr);
      if (!k.act)
         continue;
      acting++;
      /* The line starts with the key's name and " - ". */
      EXPECT_NE(std::string(k.help).find(" - "), std::string::npos);
   }
   EXPECT_EQ(acting, 9);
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
   }
}

/* A program's rows come after the viewer's, in their own order, and the help
 * takes its lines from both. */
TEST(KeyTable, AProgramsRowsFollowTheViewers)
{
   const VIEWER_KEY own[] = {
      {{KEY_X}, {'x'}, "X - One more", KEY_ONCE_PER_PRESS, nullptr},
      {{KEY_Y}, {'y'}, nullptr, KEY_ONCE_PER_PRESS, nullptr},
   };
   KEY_TABLE keys;
   make_key_table(&keys, VIEWER_KEYS, VIEWER_KEY_COUNT, own, 2);
   ASSERT_EQ(keys.count, VIEWER_KEY_COUNT + 2);
   EXPECT_EQ(keys.rows[0], &VIEWER_KEYS[0]);
   EXPECT_EQ(keys.rows[VIEWER_KEY_COUNT], &own[0]);
   EXPECT_EQ(keys.rows[VIEWER_KEY_COUNT + 1], &own[1]);
   const char *lines[HELP_LINES_MAX];
   ASSERT_EQ(make_help_lines(&keys, 2, lines), 15);
   EXPECT_STREQ(lines[0], "=*= PIXSCOPE Keys =*=");
   EXPECT_STREQ(lines[11], "X - One more");
   EXPECT_STREQ(lines[12], " ");
}

} // namespace
