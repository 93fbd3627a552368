#include <string>

#include <gtest/gtest.h>

#include "open.h"
#include "test_support.h"

namespace {

struct FIT_CASE {
   const char *name;
   // Image width and height, screen width and height, then the flag for the CRT's shape.
   ZOOM_VIEW view;
   ZOOM zoom; /* what fitting_zoom chooses */
   int window_w, window_h;
};

// Enlarging stops at 4 even where more would fit: 320x200 at 8 would fill 2560x1600 exactly.
// Shrinking has no such stop: 8192 / 25 = 327 is too wide for 320, so the divisor becomes 26 and
// gives 315. With the CRT shape the height grows by 6/5 before the comparison, so on 1600x1100 a
// factor of 5 fails at 1200 although the plain 1000 would fit.
const FIT_CASE fit_cases[] = {
   {"Vga_on_large_takes_four", {320, 200, 2560, 1600, 0}, {4, 1}, 1280, 800},
   {"Vga_on_small_takes_two", {320, 200, 800, 600, 0}, {2, 1}, 640, 400},
   {"Vesa_on_large_takes_two", {1024, 768, 2560, 1600, 0}, {2, 1}, 2048, 1536},
   {"Vesa_on_small_is_halved", {1024, 768, 800, 600, 0}, {1, 2}, 512, 384},
   {"Equal_size_fits", {800, 600, 800, 600, 0}, {1, 1}, 800, 600},
   {"Just_too_large_is_halved", {801, 600, 800, 600, 0}, {1, 2}, 400, 300},
   {"Largest_image_smallest_divisor", {8192, 8192, 800, 600, 0}, {1, 14}, 585, 585},
   {"Divisor_past_sixteen_by_itself", {8192, 100, 320, 200, 0}, {1, 26}, 315, 3},
   {"Odd_size_any_zoom", {127, 64, 800, 600, 0}, {4, 1}, 508, 256},
   {"Crt_shape_taller", {320, 200, 2560, 1600, 1}, {4, 1}, 1280, 960},
   {"Crt_shape_chooses_with_taller_height", {320, 200, 1600, 1100, 1}, {4, 1}, 1280, 960},
   {"Crt_shape_lowers_the_zoom", {320, 200, 1600, 900, 1}, {3, 1}, 960, 720},
   {"Crt_shape_ignored_for_other_sizes", {640, 480, 2560, 1600, 1}, {3, 1}, 1920, 1440},
   {"Crt_shape_640x400", {640, 400, 1280, 1024, 1}, {2, 1}, 1280, 960},
   {"One_pixel", {1, 1, 800, 600, 0}, {4, 1}, 4, 4},
};

class FittingZoomTest : public testing::TestWithParam<FIT_CASE> {};

TEST_P(FittingZoomTest, ChoosesTheLargestThatFits)
{
   const FIT_CASE &c = GetParam();
   const ZOOM zoom = fitting_zoom(&c.view);
   EXPECT_EQ(zoom.factor, c.zoom.factor);
   EXPECT_EQ(zoom.divisor, c.zoom.divisor);
   int w = 0, h = 0;
   zoomed_size(&c.view, zoom, &w, &h);
   EXPECT_EQ(w, c.window_w);
   EXPECT_EQ(h, c.window_h);
}

INSTANTIATE_TEST_SUITE_P(Screens, FittingZoomTest, testing::ValuesIn(fit_cases),
                         [](const testing::TestParamInfo<FIT_CASE> &info) {
                            // GoogleTest puts this name into the test's own, so each case needs a
                            // unique name of letters, digits and underscores.
                            return std::string(info.param.name);
                         });

TEST(ZoomTest, CrtShapeAtFiveIsExactlySixteenHundredByTwelveHundred)
{
   const ZOOM_VIEW view = {320, 200, 4000, 4000, 1};
   int w = 0, h = 0;
   // The height is 200 * 5 * 6 / 5 = 1200 with no remainder, and the width 320 * 5 = 1600 is not
   // stretched.
   zoomed_size(&view, ZOOM{5, 1}, &w, &h);
   EXPECT_EQ(w, 1600);
   EXPECT_EQ(h, 1200);
}

struct STEP_CASE {
   const char *name;
   ZOOM_VIEW view;
   ZOOM from;
   // 1 steps to a larger picture, -1 to a smaller one.
   int direction;
   ZOOM to;
};

const STEP_CASE step_cases[] = {
   {"Up_from_one", {320, 200, 800, 600, 0}, {1, 1}, 1, {2, 1}},
   {"Up_stops_at_largest_that_fits", {320, 200, 800, 600, 0}, {2, 1}, 1, {2, 1}},
   {"Up_past_four_where_it_fits", {320, 200, 2560, 1600, 0}, {4, 1}, 1, {5, 1}},
   {"Up_from_half_to_one", {640, 480, 800, 600, 0}, {1, 2}, 1, {1, 1}},
   {"Up_from_half_stays_when_one_does_not_fit", {1024, 768, 800, 600, 0}, {1, 2}, 1, {1, 2}},
   {"Up_from_third_to_half", {1024, 768, 800, 600, 0}, {1, 3}, 1, {1, 2}},
   {"Down_from_two", {320, 200, 800, 600, 0}, {2, 1}, -1, {1, 1}},
   {"Down_from_one_to_half", {320, 200, 800, 600, 0}, {1, 1}, -1, {1, 2}},
   {"Down_to_sixteenth", {320, 200, 800, 600, 0}, {1, 15}, -1, {1, 16}},
   {"Down_never_below_sixteenth", {320, 200, 800, 600, 0}, {1, 16}, -1, {1, 16}},
   {"Up_with_the_aspect_uses_the_taller_height", {320, 200, 1600, 900, 1}, {3, 1}, 1, {3, 1}},
};

class StepZoomTest : public testing::TestWithParam<STEP_CASE> {};

TEST_P(StepZoomTest, StepsThroughFactorsAndDivisors)
{
   const STEP_CASE &c = GetParam();
   const ZOOM zoom = step_zoom(&c.view, c.from, c.direction);
   EXPECT_EQ(zoom.factor, c.to.factor);
   EXPECT_EQ(zoom.divisor, c.to.divisor);
}

INSTANTIATE_TEST_SUITE_P(Keys, StepZoomTest, testing::ValuesIn(step_cases),
                         [](const testing::TestParamInfo<STEP_CASE> &info) {
                            return std::string(info.param.name);
                         });

TEST(ZoomTest, ActualSizeWhereItFitsElseFit)
{
   const ZOOM_VIEW large = {1024, 768, 2560, 1600, 0};
   const ZOOM_VIEW small = {1024, 768, 800, 600, 0};
   EXPECT_EQ(actual_size_zoom(&large).factor, 1);
   EXPECT_EQ(actual_size_zoom(&large).divisor, 1);
   // 1024x768 is larger than 800x600, so the fitting zoom of 1/2 is given instead of 1.
   EXPECT_EQ(actual_size_zoom(&small).divisor, 2);
}

TEST(ZoomTest, ZoomCarriedToAPictureItDoesNotFitBecomesTheLargestThatFits)
{
   const ZOOM_VIEW view = {1024, 768, 2560, 1600, 0};
   // A zoom that fits is kept as it is, even though 2 would fit as well.
   const ZOOM kept = carried_zoom(&view, ZOOM{1, 3});
   EXPECT_EQ(kept.divisor, 3);
   // At 4 the picture would be 4096x3072, and at 3 its width of 3072 still exceeds 2560, so 2 is
   // the result.
   const ZOOM lowered = carried_zoom(&view, ZOOM{4, 1});
   EXPECT_EQ(lowered.factor, 2);
   EXPECT_EQ(lowered.divisor, 1);
}

/* Every window pixel is the image pixel at (X * w / W, Y * h / H). */
void expect_nearest(int w, int h, int zoomed_w, int zoomed_h)
{
   BITMAP *image = create_bitmap_ex(8, w, h);
   ASSERT_NE(image, nullptr);
   // Neighbours differ by 7 across and 31 down, so a picture shifted by one pixel shows up as
   // mismatches.
   for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++)
         image->line[y][x] = static_cast<unsigned char>((x * 7 + y * 31) & 0xFF);
   }
   ZOOM_MAPS maps;
   ASSERT_TRUE(make_zoom_maps(&maps, w, h, zoomed_w, zoomed_h));
   BITMAP *zoomed = create_bitmap_ex(8, zoomed_w, zoomed_h);
   ASSERT_NE(zoomed, nullptr);
   zoom_into(image, &maps, zoomed, 0, 0);
   free_zoom_maps(&maps);
   ASSERT_EQ(zoomed->w, zoomed_w);
   ASSERT_EQ(zoomed->h, zoomed_h);
   int wrong = 0;
   for (int y = 0; y < zoomed_h; y++) {
      for (int x = 0; x < zoomed_w; x++) {
         // The division rounds down: from 3 columns to 7, x = 0 to 6 reads columns 0, 0, 0, 1, 1,
         // 2, 2. As x stays below zoomed_w, the result stays below w.
         const int expected = image->line[y * h / zoomed_h][x * w / zoomed_w];
         wrong += zoomed->line[y][x] != expected;
      }
   }
   EXPECT_EQ(wrong, 0) << w << "x" << h << " to " << zoomed_w << "x" << zoomed_h;
   destroy_bitmap(zoomed);
   destroy_bitmap(image);
}

class ZoomDrawingTest : public ScratchTest {};

TEST_F(ZoomDrawingTest, DrawsEveryPixelByTheNearestRule)
{
   expect_nearest(3, 2, 7, 5); /* neither a whole factor */
   expect_nearest(320, 200, 640, 400);
   expect_nearest(320, 200, 1280, 800);
   expect_nearest(320, 200, 1600, 1200); /* the CRT's shape at 5 */
   expect_nearest(1024, 768, 341, 256);  /* a third */
   expect_nearest(127, 64, 7, 3);
}

/* Drawn into a part of a larger bitmap (the screen, full screen), the
 * picture takes its rectangle and nothing around it. */
TEST_F(ZoomDrawingTest, DrawsIntoItsRectangleAlone)
{
   BITMAP *image = create_bitmap_ex(8, 5, 3);
   BITMAP *to = create_bitmap_ex(8, 40, 20);
   ASSERT_NE(image, nullptr);
   ASSERT_NE(to, nullptr);
   // The pixels get the values 1 to 15, none of them 0, so they cannot be mistaken for the cleared
   // background.
   for (int y = 0; y < image->h; y++) {
      for (int x = 0; x < image->w; x++)
         image->line[y][x] = static_cast<unsigned char>(1 + x + y * image->w);
   }
   const int at_x = 7, at_y = 4;
   for (const int factor : {1, 3}) {
      // Without this, pixels left by the previous factor would count as drawn outside the
      // rectangle.
      clear_to_color(to, 0);
      const int w = image->w * factor, h = image->h * factor;
      ZOOM_MAPS maps;
      ASSERT_TRUE(make_zoom_maps(&maps, image->w, image->h, w, h));
      zoom_into(image, &maps, to, at_x, at_y);
      free_zoom_maps(&maps);
      int wrong = 0;
      for (int y = 0; y < to->h; y++) {
         for (int x = 0; x < to->w; x++) {
            // At factor 3 the rectangle is 15x9 and covers x 7 to 21 and y 4 to 12, leaving a
            // margin on all four sides of the 40x20 bitmap.
            const int inside = x >= at_x && x < at_x + w && y >= at_y && y < at_y + h;
            const int expected = inside ? image->line[(y - at_y) / factor][(x - at_x) / factor] : 0;
            wrong += to->line[y][x] != expected;
         }
      }
      EXPECT_EQ(wrong, 0) << "at " << factor << "x";
   }
   destroy_bitmap(to);
   destroy_bitmap(image);
}

TEST(ZoomTest, DarkestColourIsTheLowestGreyAndTheLowestIndexOnATie)
{
   PALETTE pal;
   // Every entry starts as white, so just the entries set below can be the darkest.
   for (int i = 0; i < PAL_SIZE; i++)
      pal[i] = RGB{63, 63, 63, 0};
   pal[9] = RGB{0, 0, 20, 0};  /* grey 2 */
   pal[40] = RGB{3, 0, 0, 0};  /* grey 1 */
   pal[41] = RGB{0, 2, 0, 0};  /* grey 1 too */
   pal[200] = RGB{4, 0, 0, 0}; /* grey 1 after rounding */
   // Entries 40, 41 and 200 tie at grey 1 and the lowest index wins. Entry 41 has the smallest sum
   // of components, so a plain sum would have chosen it instead.
   EXPECT_EQ(darkest_colour(pal), 40);
   pal[3] = RGB{0, 0, 0, 0};
   EXPECT_EQ(darkest_colour(pal), 3);
}

} // namespace
