/* Thumbnails: their size, a flat picture's colour read back from the PNG by
 * pngtopnm, and every pixel of a busy picture against a box filter written
 * out the plain way (each source pixel's overlap with each output pixel).
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats_internal.h"
#include "test_support.h"

namespace {

struct SIZE_CASE {
   int w, h, size;
   int thumb_w, thumb_h;
};

/* The file managers' sizes, 128 and 256, on the viewer's screens, and the
 * edges: never larger than the picture, the shorter side rounded (half up)
 * and at least 1. */
const SIZE_CASE SIZE_CASES[] = {
   {1024, 768, 256, 256, 192},
   {1024, 768, 128, 128, 96},
   {640, 480, 256, 256, 192},
   {320, 200, 128, 128, 80},
   {320, 400, 128, 102, 128},
   {320, 400, 256, 205, 256},
   {800, 600, 256, 256, 192},
   {200, 200, 128, 128, 128},
   {100, 60, 128, 100, 60},
   {50, 30, 1, 1, 1},
   {1000, 3, 100, 100, 1},
   {3, 1000, 100, 1, 100},
   {8, 5, 4, 4, 3},
   {8, 3, 4, 4, 2},
   {6, 5, 2, 2, 2},
};

TEST(ThumbnailSize, LongerSideTakesTheSizeAndTheShorterOneFollows)
{
   for (const SIZE_CASE &c : SIZE_CASES) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " +
                   std::to_string(c.size));
      int w = 0, h = 0;
      thumbnail_size(c.w, c.h, c.size, &w, &h);
      EXPECT_EQ(w, c.thumb_w);
      EXPECT_EQ(h, c.thumb_h);
   }
}

/* screen:
 *  What a screen shows for a 6-bit component.
 */
int screen(int v)
{
   return v * 4 + v / 16;
}

/* reference_box:
 *  The box filter, pixel by pixel, over R, G, B samples of w x h: in units
 *  where a source pixel is tw x th and an output pixel w x h, the weight of
 *  each source pixel is the area it shares with the output pixel.
 */
std::vector<int> reference_box(const std::vector<int> &rgb, int64_t w, int64_t h, int tw, int th)
{
   std::vector<int> out;
   for (int64_t oy = 0; oy < th; oy++) {
      for (int64_t ox = 0; ox < tw; ox++) {
         int64_t sum[3] = {0, 0, 0};
         for (int64_t sy = 0; sy < h; sy++) {
            const int64_t dy = std::min((sy + 1) * th, (oy + 1) * h) - std::max(sy * th, oy * h);
            for (int64_t sx = 0; dy > 0 && sx < w; sx++) {
               const int64_t dx = std::min((sx + 1) * tw, (ox + 1) * w) - std::max(sx * tw, ox * w);
               if (dx <= 0)
                  continue;
               for (int k = 0; k < 3; k++)
                  sum[k] += dx * dy * rgb[static_cast<size_t>(3 * (sy * w + sx) + k)];
            }
         }
         for (const int64_t s : sum)
            out.push_back(static_cast<int>((2 * s + w * h) / (2 * w * h)));
      }
   }
   return out;
}

/* reference_thumbnail:
 *  The box filter over an 8-bit bitmap as a screen shows it.
 */
std::vector<int> reference_thumbnail(BITMAP *bmp, const RGB *pal, int tw, int th)
{
   std::vector<int> rgb;
   for (int y = 0; y < bmp->h; y++) {
      for (int x = 0; x < bmp->w; x++) {
         const RGB &e = pal[bmp->line[y][x]];
         rgb.insert(rgb.end(), {screen(e.r), screen(e.g), screen(e.b)});
      }
   }
   return reference_box(rgb, bmp->w, bmp->h, tw, th);
}

class ThumbnailTest : public ScratchTest {
 protected:
   void SetUp() override
   {
      ScratchTest::SetUp();
      for (int i = 0; i < PAL_SIZE; i++)
         pal[i] = {static_cast<unsigned char>(i & 63), static_cast<unsigned char>((i * 5) & 63),
                   static_cast<unsigned char>((i * 11 + 3) & 63), 0};
   }

   PALETTE pal;
};

TEST_F(ThumbnailTest, FlatPictureKeepsItsScreenColourInThePng)
{
   const struct {
      int w, h, size;
   } cases[] = {{1024, 768, 256}, {640, 480, 128}, {321, 200, 128}, {7, 3, 2}};
   pal[77] = {63, 32, 1, 0}; /* on the screen: 255, 130, 4 */
   for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
      BITMAP *bmp = create_bitmap_ex(8, c.w, c.h);
      ASSERT_NE(bmp, nullptr);
      clear_to_color(bmp, 77);
      RGB_IMAGE thumb;
      ASSERT_EQ(make_thumbnail(bmp, pal, c.size, &thumb, nullptr), 0);
      destroy_bitmap(bmp);
      const std::string png = dir + "/flat.png", pnm = dir + "/flat.pnm";
      ASSERT_EQ(save_rgb_png(png.c_str(), &thumb, nullptr), 0);
      int w, h;
      thumbnail_size(c.w, c.h, c.size, &w, &h);
      EXPECT_EQ(thumb.w, w);
      EXPECT_EQ(thumb.h, h);
      destroy_rgb_image(&thumb);
      ASSERT_EQ(run_tool({"pngtopnm", png}, "", pnm), 0);
      TEST_IMAGE image;
      ASSERT_TRUE(read_pnm(pnm, &image));
      EXPECT_EQ(image.w, w);
      EXPECT_EQ(image.h, h);
      ASSERT_EQ(image.channels, 3);
      BYTES expected;
      for (int i = 0; i < w * h; i++)
         expected.insert(expected.end(), {255, 130, 4});
      EXPECT_EQ(image.samples, expected);
   }
}

TEST_F(ThumbnailTest, EveryPixelIsTheRoundedAverageOfTheAreaItCovers)
{
   /* Ratios that cut through source pixels both ways, whole ratios, and no
    * scaling at all. */
   const struct {
      int w, h, size;
   } cases[] = {{97, 61, 20}, {61, 97, 13}, {64, 32, 16}, {30, 20, 30}, {5, 3, 4}, {200, 1, 7}};
   for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " +
                   std::to_string(c.size));
      BITMAP *bmp = create_bitmap_ex(8, c.w, c.h);
      ASSERT_NE(bmp, nullptr);
      for (int y = 0; y < c.h; y++) {
         for (int x = 0; x < c.w; x++)
            bmp->line[y][x] = static_cast<unsigned char>((x * 37 + y * 101 + x * y) & 255);
      }
      RGB_IMAGE thumb;
      ASSERT_EQ(make_thumbnail(bmp, pal, c.size, &thumb, nullptr), 0);
      const std::vector<int> expected = reference_thumbnail(bmp, pal, thumb.w, thumb.h);
      const std::vector<int> got(thumb.samples, thumb.samples + 3 * thumb.w * thumb.h);
      EXPECT_EQ(got, expected);
      destroy_rgb_image(&thumb);
      destroy_bitmap(bmp);
   }
}

/* The true-colour filter: every pixel against the plain box filter of the
 * samples themselves, a smooth gradient and sharp edges, at sizes given
 * exactly (a JPEG decoded at a DCT scale is scaled to the thumbnail of its
 * full size, which need not be thumbnail_size of the scaled one). */
TEST_F(ThumbnailTest, TrueColourPixelsAreTheRoundedAverageOfTheirOwnSamples)
{
   const struct {
      int w, h, tw, th;
   } cases[] = {{97, 61, 20, 13},   {61, 97, 13, 20},   {64, 32, 16, 8}, {30, 20, 30, 20},
                {128, 96, 128, 96}, {125, 94, 128, 96}, {200, 1, 7, 1},  {3, 5, 1, 1}};
   for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " to " + std::to_string(c.tw) +
                   "x" + std::to_string(c.th));
      BYTES samples;
      std::vector<int> rgb;
      for (int y = 0; y < c.h; y++) {
         for (int x = 0; x < c.w; x++) {
            const int r = x * 255 / c.w, g = (x * 37 + y * 101 + x * y) & 255, b = x < y ? 250 : 3;
            samples.insert(samples.end(),
                           {static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                            static_cast<unsigned char>(b)});
            rgb.insert(rgb.end(), {r, g, b});
         }
      }
      const RGB_IMAGE image = {c.w, c.h, samples.data()};
      RGB_IMAGE thumb;
      const int fits = c.tw <= c.w && c.th <= c.h;
      ASSERT_EQ(scale_rgb_image(&image, c.tw, c.th, &thumb, nullptr), fits ? 0 : 1);
      if (!fits) {
         EXPECT_EQ(thumb.samples, nullptr);
         continue;
      }
      const std::vector<int> got(thumb.samples, thumb.samples + 3 * thumb.w * thumb.h);
      EXPECT_EQ(got, reference_box(rgb, c.w, c.h, c.tw, c.th));
      destroy_rgb_image(&thumb);
   }
}

TEST_F(ThumbnailTest, RefusesASizeBelowOne)
{
   BITMAP *bmp = create_bitmap_ex(8, 4, 4);
   ASSERT_NE(bmp, nullptr);
   RGB_IMAGE thumb;
   REASON reason;
   clear_reason(&reason);
   EXPECT_EQ(make_thumbnail(bmp, pal, 0, &thumb, &reason), 1);
   EXPECT_STREQ(reason.text, "no thumbnail of that size");
   EXPECT_EQ(thumb.samples, nullptr);
   destroy_bitmap(bmp);
}

} // namespace
