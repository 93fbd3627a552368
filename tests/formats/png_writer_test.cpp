/* The PNG writers against netpbm's pngtopnm, an independent decoder: the
 * palette PNG must decode to the colours a screen shows for the bitmap and
 * its palette, the RGB PNG to its samples. The files' own chunks are read
 * for the form each picture is written in: the bit depth that its highest
 * index needs, the palette up to that index, grey where that is no larger,
 * and rows of fewer than 8 bits a pixel unfiltered.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zlib.h>

#include "formats_internal.h"
#include "test_support.h"

namespace {

/* Offsets into a PNG file: IHDR's bit depth and colour type. */
const size_t IHDR_DEPTH = 24, IHDR_COLOUR_TYPE = 25;
const int PNG_GREY_TYPE = 0, PNG_RGB_TYPE = 2, PNG_PALETTE_TYPE = 3;
const size_t PNG_SIGNATURE_SIZE = 8;

/* What a PNG file's chunks say: its form, the PLTE chunk's length (0: none)
 * and the rows' filter bytes, from the inflated IDAT data. */
struct PNG_FORM {
   int depth = 0, colour_type = -1;
   size_t palette_length = 0;
   std::vector<int> filters;
};

uint32_t be32(const BYTES &b, size_t at)
{
   return (static_cast<uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

/* png_form:
 *  Walks the chunks; rows of w samples of the file's depth and channels.
 */
PNG_FORM png_form(const std::string &file, int w, int h)
{
   PNG_FORM form;
   const BYTES bytes = read_bytes(file);
   BYTES idat;
   int channels = 1;
   for (size_t at = PNG_SIGNATURE_SIZE; at + 12 <= bytes.size();) {
      const size_t length = be32(bytes, at);
      const std::string type(bytes.begin() + static_cast<long>(at) + 4,
                             bytes.begin() + static_cast<long>(at) + 8);
      if (at + 12 + length > bytes.size())
         break;
      if (type == "IHDR") {
         form.depth = bytes[IHDR_DEPTH];
         form.colour_type = bytes[IHDR_COLOUR_TYPE];
         channels = form.colour_type == PNG_RGB_TYPE ? 3 : 1;
      } else if (type == "PLTE") {
         form.palette_length = length;
      } else if (type == "IDAT") {
         idat.insert(idat.end(), bytes.begin() + static_cast<long>(at) + 8,
                     bytes.begin() + static_cast<long>(at + 8 + length));
      }
      at += 12 + length;
   }
   const size_t row_bytes = (static_cast<size_t>(w) * channels * form.depth + 7) / 8;
   BYTES raw((row_bytes + 1) * static_cast<size_t>(h));
   uLongf raw_size = raw.size();
   EXPECT_EQ(uncompress(raw.data(), &raw_size, idat.data(), idat.size()), Z_OK);
   EXPECT_EQ(raw_size, raw.size());
   for (int y = 0; y < h; y++)
      form.filters.push_back(raw[(row_bytes + 1) * static_cast<size_t>(y)]);
   return form;
}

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

   /* pngtopnm's reading of a file, as RGB of maxval 255 (ppmtoppm makes its
      PGM or PBM of a grey PNG a PPM, pnmdepth its maxval of fewer bits 255). */
   TEST_IMAGE decoded(const std::string &png)
   {
      TEST_IMAGE image;
      const std::string pnm = png + ".pnm", rgb = png + ".rgb.ppm", ppm = png + ".ppm";
      EXPECT_EQ(run_tool({"pngtopnm", png}, "", pnm), 0);
      EXPECT_EQ(run_tool({"ppmtoppm"}, pnm, rgb), 0);
      EXPECT_EQ(run_tool({"pnmdepth", "255"}, rgb, ppm), 0);
      EXPECT_TRUE(read_pnm(ppm, &image));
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

/* indices_up_to:
 *  A bitmap of 23 x 7 that uses the indices 0 to highest, in no simple
 *  order, and highest itself.
 */
BITMAP *indices_up_to(int highest)
{
   BITMAP *bmp = create_bitmap_ex(8, 23, 7);
   for (int y = 0; bmp && y < bmp->h; y++) {
      for (int x = 0; x < bmp->w; x++)
         bmp->line[y][x] = static_cast<unsigned char>((x * 7 + y * 3) % (highest + 1));
   }
   if (bmp)
      bmp->line[6][22] = static_cast<unsigned char>(highest);
   return bmp;
}

/* A palette picture in the fewest bits for its highest index, with the
 * palette up to it; grey entries as a grey PNG when their levels need no
 * more bits than the indices do. */
TEST_F(PngWriterTest, EachPictureTakesItsSmallestForm)
{
   PALETTE colours, greys, black_white, four_levels;
   for (int i = 0; i < PAL_SIZE; i++) {
      /* r = g = b would need 2 i = 0 and 6 i = -5 (mod 64): never grey */
      colours[i] = {static_cast<unsigned char>(i % 64), static_cast<unsigned char>(i * 3 % 64),
                    static_cast<unsigned char>((i * 7 + 5) % 64), 0};
      const unsigned char v = static_cast<unsigned char>((i * 5 + 3) % 64);
      greys[i] = {v, v, v, 0};
      const unsigned char bw = i % 2 ? 63 : 0;
      black_white[i] = {bw, bw, bw, 0};
      const unsigned char l = static_cast<unsigned char>(i % 4 * 21);
      four_levels[i] = {l, l, l, 0}; /* 0, 85, 170 and 255 on the screen */
   }
   const struct {
      const char *name;
      const RGB *palette;
      int highest;
      int colour_type, depth;
   } cases[] = {
      {"two colours", colours, 1, PNG_PALETTE_TYPE, 1},
      {"four colours", colours, 3, PNG_PALETTE_TYPE, 2},
      {"five colours", colours, 4, PNG_PALETTE_TYPE, 4},
      {"sixteen colours", colours, 15, PNG_PALETTE_TYPE, 4},
      {"seventeen colours", colours, 16, PNG_PALETTE_TYPE, 8},
      {"every colour", colours, 255, PNG_PALETTE_TYPE, 8},
      {"greys, few indices", greys, 3, PNG_PALETTE_TYPE, 2},
      {"greys, every index", greys, 255, PNG_GREY_TYPE, 8},
      {"black and white", black_white, 200, PNG_GREY_TYPE, 1},
      {"four grey levels", four_levels, 100, PNG_GREY_TYPE, 2},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      BITMAP *bmp = indices_up_to(c.highest);
      ASSERT_NE(bmp, nullptr);
      const std::string file = path("form.png");
      ASSERT_EQ(save_png(file.c_str(), bmp, c.palette, nullptr), 0);
      const PNG_FORM form = png_form(file, bmp->w, bmp->h);
      EXPECT_EQ(form.colour_type, c.colour_type);
      EXPECT_EQ(form.depth, c.depth);
      EXPECT_EQ(form.palette_length, c.colour_type == PNG_PALETTE_TYPE ? 3u * (c.highest + 1) : 0u);
      /* libpng's filters work on bytes: pixels of fewer bits stay unfiltered */
      if (c.depth < 8) {
         EXPECT_EQ(form.filters, std::vector<int>(static_cast<size_t>(bmp->h), 0));
      }
      const TEST_IMAGE image = decoded(file);
      int wrong = 0;
      for (int y = 0; y < bmp->h; y++) {
         for (int x = 0; x < bmp->w; x++) {
            const RGB &e = c.palette[bmp->line[y][x]];
            const unsigned char *got = &image.samples[3 * (static_cast<size_t>(y) * bmp->w + x)];
            wrong += got[0] != expected_screen(e.r) || got[1] != expected_screen(e.g) ||
                     got[2] != expected_screen(e.b);
         }
      }
      EXPECT_EQ(wrong, 0);
      destroy_bitmap(bmp);
   }
}

/* Entry 0 is (63, 63, 63): 255 on the screen, not 252. */
TEST_F(PngWriterTest, PaletteEntriesAreScreenValues)
{
   BITMAP *bmp = indices_up_to(255);
   ASSERT_NE(bmp, nullptr);
   const std::string file = path("palette.png");
   ASSERT_EQ(save_png(file.c_str(), bmp, pal, nullptr), 0);
   destroy_bitmap(bmp);
   const BYTES bytes = read_bytes(file);
   const size_t plte = PNG_SIGNATURE_SIZE + 25; /* after the 25-byte IHDR chunk */
   ASSERT_GT(bytes.size(), plte + 9);
   EXPECT_EQ(std::string(bytes.begin() + plte + 4, bytes.begin() + plte + 8), "PLTE");
   EXPECT_EQ(be32(bytes, plte), 3u * PAL_SIZE);
   EXPECT_EQ(bytes[plte + 8], 255);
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

/* An RGB picture keeps its samples in every form: up to 256 colours as a
 * palette PNG (grey ones as a grey PNG), more as RGB. */
TEST_F(PngWriterTest, RgbPngDecodesToItsSamples)
{
   const struct {
      const char *name;
      int colours;
      int grey;
      int colour_type;
   } cases[] = {
      {"three colours", 3, 0, PNG_PALETTE_TYPE}, {"256 colours", 256, 0, PNG_PALETTE_TYPE},
      {"257 colours", 257, 0, PNG_RGB_TYPE},     {"every pixel its own", 64 * 9, 0, PNG_RGB_TYPE},
      {"greys", 200, 1, PNG_GREY_TYPE},
   };
   const int w = 64, h = 9;
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      BYTES samples(static_cast<size_t>(w) * h * 3);
      for (int p = 0; p < w * h; p++) {
         const int k = (p * 97) % c.colours;
         samples[3 * p] = static_cast<unsigned char>(c.grey ? k : k * 37 + 1);
         samples[3 * p + 1] = static_cast<unsigned char>(c.grey ? k : k / 7);
         samples[3 * p + 2] = static_cast<unsigned char>(c.grey ? k : 255 - k % 200);
      }
      const RGB_IMAGE image = {w, h, samples.data()};
      const std::string file = path("rgb.png");
      ASSERT_EQ(save_rgb_png(file.c_str(), &image, nullptr), 0);
      EXPECT_EQ(png_form(file, w, h).colour_type, c.colour_type);
      const TEST_IMAGE got = decoded(file);
      EXPECT_EQ(got.w, w);
      EXPECT_EQ(got.h, h);
      EXPECT_EQ(got.samples, samples);
   }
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
