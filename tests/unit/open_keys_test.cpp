#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "open.h"

namespace {

KEY_TABLE open_table(void)
{
   KEY_TABLE keys;
   make_key_table(&keys, VIEWER_KEYS, VIEWER_KEY_COUNT, OPEN_KEYS, OPEN_KEY_COUNT);
   return keys;
}

std::vector<std::string> open_help(void)
{
   const KEY_TABLE keys = open_table();
   const char *lines[HELP_LINES_MAX];
   const int count = make_help_lines(&keys, OPEN_PROGRAM.help_head_skip, lines);
   return std::vector<std::string>(lines, lines + count);
}

/* The lines of the zoom keys come after the stepping keys: the help is drawn
 * at 1:1 on a window of the picture's zoomed size. */
TEST(OpenHelp, TwentyTwoLinesWithTheZoomKeys)
{
   const std::vector<std::string> expected = {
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
   EXPECT_EQ(open_help(), expected);
}

TEST(OpenKeys, AllFitOneTableAfterTheViewers)
{
   const KEY_TABLE keys = open_table();
   ASSERT_EQ(keys.count, VIEWER_KEY_COUNT + OPEN_KEY_COUNT);
   EXPECT_EQ(keys.rows[VIEWER_KEY_COUNT], &OPEN_KEYS[0]);
}

TEST(OpenKeys, EachActsOncePerPressOnItsKeys)
{
   const std::vector<std::vector<int>> scancodes = {
      {KEY_RIGHT, KEY_PGDN, KEY_SPACE},
      {KEY_LEFT, KEY_PGUP, KEY_BACKSPACE},
      {KEY_HOME},
      {KEY_END},
      {KEY_EQUALS, KEY_PLUS_PAD},
      {KEY_MINUS, KEY_MINUS_PAD},
      {KEY_0, KEY_0_PAD},
      {KEY_Z},
      {KEY_F, KEY_F11},
      {KEY_A},
      {KEY_Q},
   };
   ASSERT_EQ(OPEN_KEY_COUNT, static_cast<int>(scancodes.size()));
   for (int i = 0; i < OPEN_KEY_COUNT; i++) {
      SCOPED_TRACE(i);
      const VIEWER_KEY &k = OPEN_KEYS[i];
      EXPECT_EQ(k.timing, KEY_ONCE_PER_PRESS);
      EXPECT_NE(k.act, nullptr);
      int names = 0;
      while (names < KEY_NAMES_MAX && k.scancodes[names])
         names++;
      ASSERT_EQ(names, static_cast<int>(scancodes[i].size()));
      for (int n = 0; n < names; n++)
         EXPECT_EQ(k.scancodes[n], scancodes[i][static_cast<size_t>(n)]);
      int keysyms = 0;
      while (keysyms < KEY_NAMES_MAX && k.keysyms[keysyms])
         keysyms++;
      EXPECT_EQ(keysyms, names);
   }
}

std::string program_output(const char *command)
{
   std::string out;
   FILE *pipe = popen(command, "r");
   if (!pipe)
      return out;
   char buffer[4096];
   size_t n = 0;
   while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
      out.append(buffer, n);
   pclose(pipe);
   return out;
}

const char EXPECTED_HELP[] =
   "usage: pixscope-open [OPTION...] FILE...\n"
   "\n"
   "Shows FILE (a RAW, JPEG, PCX or BMP screenshot, told by its content) in the\n"
   "PIXSCOPE viewer, at any size, zoomed to fit the screen. Right, Page Down and\n"
   "Space show the next picture of FILE's folder, Left, Page Up and BackSpace\n"
   "the previous one, Home and End the first and the last; Q quits. + and -\n"
   "zoom in and out, 0 shows 1:1, Z fits again, F or F11 toggles full screen,\n"
   "A the 4:3 shape of 320x200 and 640x400 pictures. With several FILEs, the\n"
   "keys step through those, in the order given; a FOLDER stands for its\n"
   "pictures. The viewer's keys work as in pixscope, and its commands come back\n"
   "to the picture; ESC leads to the title screen and the load selector. It\n"
   "needs an X display.\n"
   "\n"
   "  --zoom N      start at N times (1 to 64), or 1/N (N 1 to 16) to shrink\n"
   "  --fit         start at the largest zoom up to 4 that fits (the default)\n"
   "  --fullscreen  start full screen\n"
   "  --aspect      start with the 4:3 shape of 320x200 and 640x400 pictures\n"
   "  --help        print this help and exit\n"
   "  --version     print the version and exit\n"
   "\n"
   "Exit status: 0 when the viewer ends normally, 1 when the one FILE cannot be\n"
   "shown (or no window can be opened), 2 for a usage error.\n";

TEST(OpenUsage, HelpIsExactlyItsText)
{
   EXPECT_EQ(program_output(PIXSCOPE_OPEN_BINARY " --help"), EXPECTED_HELP);
}

/* The --help paragraph as one line of words. */
std::string help_paragraph(void)
{
   std::string text = program_output(PIXSCOPE_OPEN_BINARY " --help");
   for (char &c : text) {
      if (c == '\n')
         c = ' ';
   }
   return text;
}

std::string untied(const char *phrase)
{
   std::string s(phrase);
   for (char &c : s) {
      if (c == '~')
         c = ' ';
   }
   return s;
}

/* A key with an action and a help line is told of in both helps; a key that
 * shares its line with the row before it (End, -) has neither. */
TEST(OpenUsage, EveryKeyWithAHelpLineIsInBothHelps)
{
   const std::string paragraph = help_paragraph();
   const std::vector<std::string> overlay = open_help();
   int told = 0;
   for (int i = 0; i < OPEN_KEY_COUNT; i++) {
      const VIEWER_KEY &k = OPEN_KEYS[i];
      SCOPED_TRACE(i);
      if (!k.act || !k.help)
         continue;
      told++;
      EXPECT_NE(std::find(overlay.begin(), overlay.end(), k.help), overlay.end());
      ASSERT_NE(k.usage, nullptr);
      EXPECT_NE(paragraph.find(untied(k.usage)), std::string::npos) << k.usage;
   }
   EXPECT_EQ(told, 8);
   const std::string phrases = key_phrases();
   EXPECT_EQ(phrases.find("Right"), 0u);
   EXPECT_LT(phrases.find("Q quits."), phrases.find("+ and -"));
}

} // namespace
