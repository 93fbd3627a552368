/* The PNG writers against netpbm's pngtopnm, an independent decoder: the
 * palette PNG must decode to the colours a screen shows for the bitmap and
 * its palette, the RGB PNG to its samples. The file's own header is checked
 * for an 8-bit palette image of all 256 entries.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats_internal.h"
#include "test_support.h"

namespace {

/* Offsets into a PNG file: IHDR's bit depth and colour type, and the PLTE
 * chunk's length, which follows the 25-byte IHDR chunk. */
const size_t IHDR_DEPTH = 24, IHDR_COLOUR_TYPE = 25, PLTE_LENGTH = 33;
const int PNG_PALETTE_TYPE = 3;

/* expected_screen:
 *  The 8-bit value a screen shows for a 6-bit component, spelled out.
 */
int expected_screen(int v)
{
   return v * 4 + v / 16;
}

/* png_palette:
 *  The shared test palette with white and black as its first two entries.
 */
void png_palette(RGB *pal)
{
   test_palette(pal);
   pal[0] = {63, 63, 63, 0};
   pal[1] = {0, 0, 0, 0};
}

/* pattern_bitmap:
 *  Every index at least once, in no simple order.
 */
BITMAP *pattern_bitmap(int w, int h)
{
   BITMAP *bmp = create_bitmap_ex(8, w, h);
   for (int y = 0; bmp && y < h; y++) {
      for (int x = 0; x < w; x++)
         bmp->line[y][x] = static_cast<unsigned char>((x * 3 + y * 17 + (x ^ y)) & 255);
   }
   return bmp;
}

class PngWriterTest : public ScratchTest {
 protected:
   void SetUp() override
   {
      ScratchTest::SetUp();
      png_palette(pal);
   }

   /* pngtopnm's reading of a file, as RGB. */
   TEST_IMAGE decoded(const std::string &png)
   {
      TEST_IMAGE image;
      const std::string pnm = png + ".pnm";
      EXPECT_EQ(run_tool({"pngtopnm", png}, "", pnm), 0);
      EXPECT_TRUE(read_pnm(pnm, &image));
      return image;
   }

   PALETTE pal;
};

/* The sizes: one pixel, odd widths, a row, a column, a screen. */
const struct {
   int w, h;
} SIZES[] = {{1, 1}, {17, 5}, {256, 1}, {1, 97}, {640, 480}};

TEST_F(PngWriterTest, PalettePngDecodesToTheScreensColours)
{
   for (const auto &size : SIZES) {
      SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
      BITMAP *bmp = pattern_bitmap(size.w, size.h);
      ASSERT_NE(bmp, nullptr);
      const std::string file = path("palette.png");
      ASSERT_EQ(save_png(file.c_str(), bmp, pal, nullptr), 0);
      const TEST_IMAGE image = decoded(file);
      ASSERT_EQ(image.w, size.w);
      ASSERT_EQ(image.h, size.h);
      ASSERT_EQ(image.channels, 3);
      int wrong = 0;
      for (int y = 0; y < size.h; y++) {
         for (int x = 0; x < size.w; x++) {
            const RGB &e = pal[bmp->line[y][x]];
            const unsigned char *got = &image.samples[3 * (static_cast<size_t>(y) * size.w + x)];
            wrong += got[0] != expected_screen(e.r) || got[1] != expected_screen(e.g) ||
                     got[2] != expected_screen(e.b);
         }
      }
      EXPECT_EQ(wrong, 0);
      destroy_bitmap(bmp);
   }
}

TEST_F(PngWriterTest, PalettePngHoldsTheIndicesAndAll256Entries)
{
   BITMAP *bmp = pattern_bitmap(16, 16);
   ASSERT_NE(bmp, nullptr);
   const std::string file = path("palette.png");
   ASSERT_EQ(save_png(file.c_str(), bmp, pal, nullptr), 0);
   destroy_bitmap(bmp);
   const BYTES bytes = read_bytes(file);
   ASSERT_GT(bytes.size(), PLTE_LENGTH + 8);
   EXPECT_EQ(bytes[IHDR_DEPTH], 8);
   EXPECT_EQ(bytes[IHDR_COLOUR_TYPE], PNG_PALETTE_TYPE);
   EXPECT_EQ(std::string(bytes.begin() + PLTE_LENGTH + 4, bytes.begin() + PLTE_LENGTH + 8), "PLTE");
   const size_t length =
      (static_cast<size_t>(bytes[PLTE_LENGTH + 2]) << 8) | bytes[PLTE_LENGTH + 3];
   EXPECT_EQ(length, 3u * PAL_SIZE);
   /* Entry 0 is (63, 63, 63): 255 on the screen, not 252. */
   EXPECT_EQ(bytes[PLTE_LENGTH + 8], 255);
}

TEST_F(PngWriterTest, GreyPaletteGivesGreyPixels)
{
   PALETTE grey;
   make_grey_palette(pal, grey);
   BITMAP *bmp = pattern_bitmap(33, 9);
   ASSERT_NE(bmp, nullptr);
   const std::string file = path("grey.png");
   ASSERT_EQ(save_png(file.c_str(), bmp, grey, nullptr), 0);
   TEST_IMAGE image = decoded(file);
   ASSERT_EQ(image.w, 33);
   /* pngtopnm writes a PGM when every colour is grey. */
   for (int i = 0; i < 33 * 9; i++) {
      const int index = bmp->line[i / 33][i % 33];
      const int got = image.samples[static_cast<size_t>(i) * image.channels];
      ASSERT_EQ(got, expected_screen(grey[index].r)) << "pixel " << i;
      if (image.channels == 3) {
         ASSERT_EQ(image.samples[3 * static_cast<size_t>(i) + 1], got);
         ASSERT_EQ(image.samples[3 * static_cast<size_t>(i) + 2], got);
      }
   }
   destroy_bitmap(bmp);
}

TEST_F(PngWriterTest, RgbPngDecodesToItsSamples)
{
   BYTES samples(7 * 3 * 3);
   for (size_t i = 0; i < samples.size(); i++)
      samples[i] = static_cast<unsigned char>(i * 37 + 1);
   const RGB_IMAGE image = {7, 3, samples.data()};
   const std::string file = path("rgb.png");
   ASSERT_EQ(save_rgb_png(file.c_str(), &image, nullptr), 0);
   const TEST_IMAGE got = decoded(file);
   EXPECT_EQ(got.w, 7);
   EXPECT_EQ(got.h, 3);
   EXPECT_EQ(got.channels, 3);
   EXPECT_EQ(got.samples, samples);
}

/* Failures give 1 and a reason, and the process goes on. */
TEST_F(PngWriterTest, FailuresAreReturnedWithAReason)
{
   BITMAP *bmp = pattern_bitmap(64, 64);
   BITMAP *truecolour = create_bitmap_ex(24, 4, 4);
   BITMAP *empty = create_bitmap_ex(8, 0, 4);
   BITMAP *wide = create_bitmap_ex(8, 1000001, 1); /* above libpng's limit */
   ASSERT_NE(bmp, nullptr);
   ASSERT_NE(wide, nullptr);
   ASSERT_NE(truecolour, nullptr);
   ASSERT_NE(empty, nullptr);
   const struct {
      const char *name;
      std::string file;
      BITMAP *bmp;
      const char *reason;
   } cases[] = {
      {"no folder", path("missing/a.png"), bmp, strerror(ENOENT)},
      {"disk full", "/dev/full", bmp, "No space left on device"},
      {"truecolour", path("deep.png"), truecolour, "only 8-bit memory bitmaps are written"},
      {"no columns", path("empty.png"), empty, "an image of 0 x 4 pixels has none to write"},
      {"libpng refuses", path("wide.png"), wide, "Invalid IHDR data"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      REASON reason;
      clear_reason(&reason);
      EXPECT_EQ(save_png(c.file.c_str(), c.bmp, pal, &reason), 1);
      EXPECT_EQ(reason.level, REASON_REFUSED);
      EXPECT_NE(strstr(reason.text, c.reason), nullptr) << reason.text;
   }
   destroy_bitmap(bmp);
   destroy_bitmap(truecolour);
   destroy_bitmap(empty);
   destroy_bitmap(wide);
}

} // namespace
