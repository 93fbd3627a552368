/*
 * Checks which screen find_display_mode picks for a picture's size, with one test run over a table
 * of sizes on and around each bound.
 */
#include <gtest/gtest.h>

#include "app.h"

namespace {

struct MODE_CASE {
   int image_w, image_h;
   int screen_w, screen_h; /* 0, 0: no screen fits */
};

// The width must equal the screen's, while the height may be smaller: 640x1 gets 640x480, but
// 600x400 gets nothing. 320x400 is the exception and needs its full height, so 320x201 to 320x399
// have no screen.
const MODE_CASE mode_cases[] = {
   {320, 200, 320, 200}, {320, 150, 320, 200},   {320, 1, 320, 200},   {320, 400, 320, 400},
   {320, 201, 0, 0},     {320, 240, 0, 0},       {320, 399, 0, 0},     {320, 401, 0, 0},
   {640, 480, 640, 480}, {640, 400, 640, 480},   {640, 1, 640, 480},   {640, 481, 0, 0},
   {800, 600, 800, 600}, {800, 599, 800, 600},   {800, 601, 0, 0},     {1024, 768, 1024, 768},
   {1024, 769, 0, 0},    {600, 400, 0, 0},       {1280, 1024, 0, 0},   {321, 200, 0, 0},
   {319, 200, 0, 0},     {0, 0, 0, 0},           {640, 0, 0, 0},       {640, -480, 0, 0},
   {-640, 480, 0, 0},    {1024, 400, 1024, 768}, {800, 480, 800, 600},
};

class DisplayModeTest : public testing::TestWithParam<MODE_CASE> {};

TEST_P(DisplayModeTest, ImageSizeSelectsScreen)
{
   const MODE_CASE &c = GetParam();
   const DISPLAY_MODE *mode = find_display_mode(c.image_w, c.image_h);
   if (c.screen_w == 0) {
      EXPECT_EQ(mode, nullptr);
      return;
   }
   ASSERT_NE(mode, nullptr);
   EXPECT_EQ(mode->w, c.screen_w);
   EXPECT_EQ(mode->h, c.screen_h);
   EXPECT_EQ(mode->card, GFX_AUTODETECT_WINDOWED);
}

INSTANTIATE_TEST_SUITE_P(EveryRowAndBound, DisplayModeTest, testing::ValuesIn(mode_cases),
                         [](const testing::TestParamInfo<MODE_CASE> &info) {
                            // Test names may hold only letters, digits and underscores, so a minus
                            // becomes m: 640 by -480 is 640xm480. They must also be unique, so no
                            // size may appear twice in the table.
                            const MODE_CASE &c = info.param;
                            auto n = [](int v) {
                               return (v < 0 ? "m" : "") + std::to_string(v < 0 ? -v : v);
                            };
                            return n(c.image_w) + "x" + n(c.image_h);
                         });

} // namespace
