/* Files read in their own colours: the header decides between the viewer's
 * 8-bit picture and true colour, Allegro's colour depth is put back after each
 * read, and true-colour pixels and the grey of each pixel come out as 8-bit
 * samples. Files are written by Allegro and cjpeg, read back here. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats_internal.h"
#include "test_support.h"

namespace {

// Fixture for pictures read in their own colours. Each test writes files into the scratch folder
// with Allegro or cjpeg, reads them back through own(), and compares the result with the source
// bitmap, the viewer's own loader or djpeg.
class OwnColoursTest : public ScratchTest {
 protected:
   /* A w x h true-colour bitmap whose every pixel differs from its neighbours. */
   static BITMAP *true_colour_bitmap(int w, int h)
   {
      BITMAP *bmp = create_bitmap_ex(24, w, h);
      for (int y = 0; y < h; y++) {
         // The products are taken before the mask, so a channel wraps at 256: red is 252 at x = 28
         // and 261 & 255 = 5 at x = 29. Red still changes along a row and green down a column.
         for (int x = 0; x < w; x++)
            putpixel(bmp, x, y, makecol24(x * 9 & 255, y * 13 & 255, (x * y + 7) & 255));
      }
      return bmp;
   }

   BITMAP *own(const std::string &name, RGB *pal, REASON *reason = nullptr) const
   {
      const IMAGE_FORMAT *format = find_format_by_content(path(name).c_str());
      // EXPECT and not ASSERT, because ASSERT can only stand in a function that returns void.
      EXPECT_NE(format, nullptr);
      return load_image_own_colours(format, path(name).c_str(), pal, reason);
   }
};

TEST_F(OwnColoursTest, TrueColourBmpAndPcxKeepEveryPixel)
{
   // 37 pixels of three bytes make 111, so a BMP row carries one padding byte to reach a multiple
   // of four. A reader that miscounts it shifts the rows that follow.
   BITMAP *source = true_colour_bitmap(37, 21);
   PALETTE pal = {};
   ASSERT_EQ(save_bmp(path("t.bmp").c_str(), source, pal), 0);
   ASSERT_EQ(save_pcx(path("t.pcx").c_str(), source, pal), 0);
   for (const char *name : {"t.bmp", "t.pcx"}) {
      SCOPED_TRACE(name);
      REASON reason;
      // Cleared first, so that REASON_NONE after the read shows a good read left no complaint.
      clear_reason(&reason);
      BITMAP *bmp = own(name, pal, &reason);
      ASSERT_NE(bmp, nullptr) << reason.text;
      EXPECT_EQ(reason.level, REASON_NONE);
      EXPECT_EQ(bitmap_color_depth(bmp), 24);
      EXPECT_EQ(get_color_depth(), 8) << "the viewer's depth is put back";
      RGB_IMAGE got, expected;
      ASSERT_EQ(bitmap_to_rgb_image(bmp, pal, &got), 0);
      ASSERT_EQ(bitmap_to_rgb_image(source, pal, &expected), 0);
      // Both bitmaps pass through the same conversion, so this compares pixels only; the
      // conversion itself is held against djpeg in the colour JPEG test.
      EXPECT_EQ(memcmp(got.samples, expected.samples, 37 * 21 * 3), 0);
      destroy_rgb_image(&got);
      destroy_rgb_image(&expected);
      destroy_bitmap(bmp);
   }
   destroy_bitmap(source);
}

TEST_F(OwnColoursTest, EightBitFilesAreTheViewersPicture)
{
   PALETTE pal;
   test_palette(pal);
   BITMAP *source = create_bitmap_ex(8, 33, 17);
   for (int y = 0; y < 17; y++) {
      // The highest index is 32 * 7 + 16 = 240, so the mask never takes effect here.
      for (int x = 0; x < 33; x++)
         putpixel(source, x, y, (x * 7 + y) & 255);
   }
   ASSERT_EQ(save_bmp(path("p.bmp").c_str(), source, pal), 0);
   ASSERT_EQ(save_pcx(path("p.pcx").c_str(), source, pal), 0);
   TEST_IMAGE grey;
   grey.w = 40;
   grey.h = 30;
   grey.channels = 1;
   for (int i = 0; i < 40 * 30; i++)
      grey.samples.push_back(static_cast<unsigned char>(i * 5));
   ASSERT_TRUE(write_pnm(path("grey.pgm"), grey));
   // One grey component: such a JPEG must come out as 8-bit although the format can hold colour
   // too.
   ASSERT_EQ(run_tool({"cjpeg", "-grayscale"}, path("grey.pgm"), path("grey.jpg")), 0);
   for (const char *name : {"p.bmp", "p.pcx", "grey.jpg"}) {
      SCOPED_TRACE(name);
      // Both start zeroed, since the memcmp below covers whole palettes and bytes that no reader
      // sets would otherwise differ by chance.
      PALETTE own_pal = {}, shown_pal = {};
      BITMAP *bmp = own(name, own_pal);
      BITMAP *shown = load_screenshot(path(name).c_str(), shown_pal);
      ASSERT_NE(bmp, nullptr);
      ASSERT_NE(shown, nullptr);
      EXPECT_EQ(bitmap_color_depth(bmp), 8);
      ASSERT_EQ(bmp->w, shown->w);
      for (int y = 0; y < bmp->h; y++)
         EXPECT_EQ(memcmp(bmp->line[y], shown->line[y], static_cast<size_t>(bmp->w)), 0);
      EXPECT_EQ(memcmp(own_pal, shown_pal, sizeof own_pal), 0);
      destroy_bitmap(bmp);
      destroy_bitmap(shown);
   }
   destroy_bitmap(source);
}

TEST_F(OwnColoursTest, ColourJpegIsDjpegsDecode)
{
   TEST_IMAGE picture;
   picture.w = 45;
   picture.h = 23;
   picture.channels = 3;
   for (int i = 0; i < 45 * 23 * 3; i++)
      picture.samples.push_back(static_cast<unsigned char>(i * 11));
   ASSERT_TRUE(write_pnm(path("c.ppm"), picture));
   ASSERT_EQ(run_tool({"cjpeg", "-quality", "90"}, path("c.ppm"), path("c.jpg")), 0);
   // JPEG loses detail, so the source picture cannot be the measure. The decode by djpeg of the
   // same file is, and it has to match byte for byte.
   ASSERT_EQ(run_tool({"djpeg", "-pnm"}, path("c.jpg"), path("d.ppm")), 0);
   TEST_IMAGE expected;
   ASSERT_TRUE(read_pnm(path("d.ppm"), &expected));
   PALETTE pal = {};
   BITMAP *bmp = own("c.jpg", pal);
   ASSERT_NE(bmp, nullptr);
   EXPECT_EQ(bitmap_color_depth(bmp), 24);
   RGB_IMAGE got;
   ASSERT_EQ(bitmap_to_rgb_image(bmp, pal, &got), 0);
   EXPECT_EQ(BYTES(got.samples, got.samples + 45 * 23 * 3), expected.samples);
   destroy_rgb_image(&got);
   destroy_bitmap(bmp);
}

TEST_F(OwnColoursTest, GreyLevelRoundsEachTermOnItsOwn)
{
   // The weights are 0.299, 0.587 and 0.114: 76.245, 149.685 and 29.07 round to terms that add up
   // to 255, so white stays white.
   EXPECT_EQ(grey_level(255, 255, 255), 255); /* 76 + 150 + 29 */
   EXPECT_EQ(grey_level(0, 0, 0), 0);
   EXPECT_EQ(grey_level(5, 0, 0), 1); /* 1.495 */
   EXPECT_EQ(grey_level(5, 1, 5), 3); /* 1 + 1 + 1, where the sum 2.656 rounds to 3 too */
   // The terms are 0.598, 0.587 and 0.57, and each rounds up to 1. This is the case that tells the
   // two ways of rounding apart.
   EXPECT_EQ(grey_level(2, 1, 5), 3); /* 1 + 1 + 1; the sum 1.755 would round to 2 */
   BITMAP *bmp = create_bitmap_ex(24, 2, 1);
   putpixel(bmp, 0, 0, makecol24(2, 1, 5));
   putpixel(bmp, 1, 0, makecol24(255, 255, 255));
   // Works in place, so the same two pixels are read back, with the grey level in all three
   // channels.
   turn_pixels_grey(bmp);
   EXPECT_EQ(getpixel(bmp, 0, 0), makecol24(3, 3, 3));
   EXPECT_EQ(getpixel(bmp, 1, 0), makecol24(255, 255, 255));
   destroy_bitmap(bmp);
}

TEST_F(OwnColoursTest, JpegExtensionIsTheCompanionsOnly)
{
   EXPECT_EQ(find_format("jpeg"), nullptr);
   const IMAGE_FORMAT *jpeg = find_companion_format("JPEG");
   ASSERT_NE(jpeg, nullptr);
   EXPECT_EQ(jpeg->read, find_format("jpg")->read);
   EXPECT_EQ(jpeg->write, find_format("jpg")->write);
   EXPECT_EQ(jpeg->load_list_place, 0);
   EXPECT_EQ(find_companion_format("jpg"), find_format("jpg"));
   // The file cannot be opened, so its content names no format and the extension decides, with the
   // companions' spelling accepted.
   EXPECT_EQ(find_format_by_content("/nonexistent/x.jpeg"), jpeg);
   EXPECT_EQ(find_format_by_extension("x.jpeg"), nullptr);
}

} // namespace
