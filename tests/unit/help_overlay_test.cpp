#include <gtest/gtest.h>

#include <string>

#include "app.h"

namespace {

/* The help line that starts with a key's name, or NULL. */
const char *help_for(const std::string &key_name)
{
   for (int i = 0; i < help_line_count; i++) {
      if (std::string(help_lines[i]).rfind(key_name + " - ", 0) == 0)
         return help_lines[i];
   }
   return nullptr;
}

TEST(HelpOverlay, SixteenLinesThatFitEveryScreen)
{
   ASSERT_EQ(help_line_count, 16);
   for (int i : {0, 1, 3, 13})
      EXPECT_STREQ(help_lines[i], " ");
   EXPECT_STREQ(help_lines[2], "=*= PIXSCOPE Keys =*=");
}

TEST(HelpOverlay, EveryKeyOfTheViewLoopIsDescribed)
{
   const struct {
      int scancode;
      const char *name;
   } keys[] = {{KEY_J, "J"}, {KEY_B, "B"}, {KEY_P, "P"}, {KEY_D, "D"}, {KEY_C, "C"}};
   char held[KEY_MAX] = {0};
   for (const auto &k : keys) {
      SCOPED_TRACE(k.name);
      held[k.scancode] = 1;
      EXPECT_NE(find_command_key(0, held), nullptr) << "a command key the loop does not know";
      held[k.scancode] = 0;
      EXPECT_NE(help_for(k.name), nullptr);
   }
   for (const char *name : {"G", "R", "F1", "ESC"})
      EXPECT_NE(help_for(name), nullptr) << name;
}

} // namespace
