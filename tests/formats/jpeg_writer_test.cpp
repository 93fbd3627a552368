/* The JPEG writer against libjpeg-turbo's cjpeg: the same samples handed to
 * the same library must give the same file, byte for byte. Where a sample
 * value itself is checked, the image is made of flat 8 x 8 blocks written at
 * quality 100, which djpeg gives back exactly for grey levels.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "formats_internal.h"
#include "jpeg_writer_malloc_hook.h"
#include "jpeg_writer_oracle.h"

namespace {

const int oracle_quality = 95;
const int exact_quality = 100;
const int block = 8; /* one DCT block: flat blocks survive quality 100 */

/* Weights of the grey samples as exact fractions of 10^8. */
const int64_t weight_r = 29911971, weight_g = 58494521, weight_b = 11593509;
const int64_t weight_scale = 100000000;

struct RGB8 {
   int r, g, b;
};

/* exact_grey:
 *  The grey sample of a pixel in integer arithmetic, truncated.
 */
int exact_grey(const RGB8 &c)
{
   return static_cast<int>((weight_r * c.r + weight_g * c.g + weight_b * c.b) / weight_scale);
}

/* expand:
 *  An n-bit component brought to 0..255 as Allegro 4.4's scale tables do: by
 *  repeating its top bits below it (5-bit 3 gives 24, 4 gives 33; 6-bit 16
 *  gives 65). Allegro 3.0's tables held v * 255 / max, truncated.
 */
int expand(int v, int bits)
{
   return (v << (8 - bits)) | (v >> (2 * bits - 8));
}

/* stored_colour:
 *  What a pixel of colour c keeps at a truecolour depth, on a 0..255 scale.
 */
RGB8 stored_colour(const RGB8 &c, int depth)
{
   if (depth == 15)
      return {expand(c.r >> 3, 5), expand(c.g >> 3, 5), expand(c.b >> 3, 5)};
   if (depth == 16)
      return {expand(c.r >> 3, 5), expand(c.g >> 2, 6), expand(c.b >> 3, 5)};
   return c;
}

/* pattern_index:
 *  The palette index of a pixel of the 8-bit test pattern.
 */
int pattern_index(int x, int y)
{
   return (x * 3 + y * 5 + (x ^ y)) & 255;
}

/* pattern_colour:
 *  The colour of a pixel of the truecolour test pattern: ramps in red and
 *  green, a busy blue.
 */
RGB8 pattern_colour(int x, int y, int w, int h)
{
   return {x * 255 / (w - 1), y * 255 / (h - 1), (x * y * 7 + x) & 255};
}

/* pattern_bitmap:
 *  An 8-bit bitmap of palette indices, or a truecolour one of a colour ramp.
 */
BITMAP *pattern_bitmap(int depth, int w, int h)
{
   BITMAP *bmp = create_bitmap_ex(depth, w, h);
   for (int y = 0; bmp && y < h; y++) {
      for (int x = 0; x < w; x++) {
         if (depth == 8) {
            bmp->line[y][x] = static_cast<unsigned char>(pattern_index(x, y));
         } else {
            const RGB8 c = pattern_colour(x, y, w, h);
            putpixel(bmp, x, y, makecol_depth(depth, c.r, c.g, c.b));
         }
      }
   }
   return bmp;
}

/* pattern_samples:
 *  The RGB samples that pattern_bitmap should turn into, worked out from how
 *  the bitmap was made rather than from its pixels.
 */
TEST_IMAGE pattern_samples(int depth, int w, int h, const RGB *pal)
{
   TEST_IMAGE image{w, h, 3, {}, {}};
   for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
         RGB8 c;
         if (depth == 8) {
            const RGB &e = pal[pattern_index(x, y)];
            c = {4 * e.r, 4 * e.g, 4 * e.b};
         } else {
            c = stored_colour(pattern_colour(x, y, w, h), depth);
         }
         image.samples.insert(image.samples.end(),
                              {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                               static_cast<unsigned char>(c.b)});
      }
   }
   return image;
}

/* to_grey:
 *  An RGB sample image turned into the grey bytes of the exact weights.
 */
TEST_IMAGE to_grey(const TEST_IMAGE &rgb)
{
   TEST_IMAGE grey{rgb.w, rgb.h, 1, {}, {}};
   for (size_t i = 0; i < rgb.samples.size(); i += 3) {
      const RGB8 c = {rgb.samples[i], rgb.samples[i + 1], rgb.samples[i + 2]};
      grey.samples.push_back(static_cast<unsigned char>(exact_grey(c)));
   }
   return grey;
}

class JpegWriterTest : public ScratchTest {
 protected:
   void SetUp() override
   {
      ScratchTest::SetUp();
      test_palette(pal);
   }

   /* The bytes that save_jpeg_ex writes, which must report success. */
   std::vector<unsigned char> saved_bytes(BITMAP *bmp, const RGB *palette, int quality,
                                          int greyscale)
   {
      const JPEG_SAVE_OPTIONS options = {quality, greyscale};
      const std::string file = path("ours.jpg");
      EXPECT_EQ(save_jpeg_ex(file.c_str(), bmp, palette, &options), 0);
      return read_bytes(file);
   }

   /* The bytes that cjpeg writes from the same samples. */
   std::vector<unsigned char> oracle_bytes(const TEST_IMAGE &image,
                                           const std::vector<std::string> &switches)
   {
      const std::string pnm = path(image.channels == 1 ? "oracle.pgm" : "oracle.ppm");
      EXPECT_TRUE(write_pnm(pnm, image));
      std::vector<unsigned char> bytes = cjpeg_bytes(pnm, path("oracle.jpg"), switches);
      EXPECT_FALSE(bytes.empty()) << "cjpeg failed";
      return bytes;
   }

   /* Writes with save_jpeg_ex and decodes the result with djpeg. */
   TEST_IMAGE saved_and_decoded(BITMAP *bmp, const RGB *palette, int quality, int greyscale)
   {
      const JPEG_SAVE_OPTIONS options = {quality, greyscale};
      const std::string file = path("decoded.jpg");
      EXPECT_EQ(save_jpeg_ex(file.c_str(), bmp, palette, &options), 0);
      return djpeg_samples(file, path("decoded.pnm"));
   }

   PALETTE pal;
};

/* The odd sizes leave partial blocks and partial chroma blocks at the right
 * and bottom edges. */
const int depths[] = {8, 15, 16, 24, 32};
const int pattern_w = 61, pattern_h = 37;

/* Colour at every depth matches cjpeg; grey matches it on the weighted bytes. */
TEST_F(JpegWriterTest, ColourAndGreyAtEveryDepthMatchCjpeg)
{
   for (int greyscale : {0, 1}) {
      for (int depth : depths) {
         SCOPED_TRACE(std::string(greyscale ? "grey " : "colour ") + std::to_string(depth));
         BITMAP *bmp = pattern_bitmap(depth, pattern_w, pattern_h);
         ASSERT_NE(bmp, nullptr);
         const std::vector<unsigned char> ours = saved_bytes(bmp, pal, oracle_quality, greyscale);
         destroy_bitmap(bmp);
         const TEST_IMAGE samples = pattern_samples(depth, pattern_w, pattern_h, pal);
         EXPECT_EQ(ours, oracle_bytes(greyscale ? to_grey(samples) : samples, {"-quality", "95"}));

         const JPEG_FRAME frame = read_jpeg_frame(ours);
         EXPECT_TRUE(frame.jfif);
         EXPECT_EQ(frame.marker, 0xC0);
         EXPECT_EQ(frame.precision, 8);
         EXPECT_EQ(frame.w, pattern_w);
         EXPECT_EQ(frame.h, pattern_h);
         EXPECT_EQ(frame.components, greyscale ? 1 : 3);
      }
   }
}

/* One sample case: a palette entry (8 bits) or a pixel colour, and the
 * samples djpeg must give back from a flat block of it. */
struct SAMPLE_CASE {
   int depth;
   int greyscale;
   RGB8 colour; /* 6-bit palette components at 8 bits, else 8-bit components */
   RGB8 expected;
};

const SAMPLE_CASE sample_cases[] = {
   {8, 0, {63, 63, 63}, {252, 252, 252}},
   {8, 0, {32, 32, 32}, {128, 128, 128}},
   {8, 0, {1, 1, 1}, {4, 4, 4}},
   {8, 0, {0, 0, 0}, {0, 0, 0}},
   {8, 1, {63, 63, 63}, {252, 252, 252}},
   {8, 1, {63, 0, 0}, {75, 75, 75}},
   {8, 1, {0, 63, 0}, {147, 147, 147}},
   {8, 1, {0, 0, 63}, {29, 29, 29}},
   {24, 1, {255, 255, 255}, {255, 255, 255}},
   {24, 1, {255, 0, 0}, {76, 76, 76}},
   {24, 1, {0, 255, 0}, {149, 149, 149}},
   {24, 1, {0, 0, 255}, {29, 29, 29}},
   {24, 1, {100, 150, 200}, {140, 140, 140}},
   {32, 1, {100, 150, 200}, {140, 140, 140}},
   {24, 0, {200, 200, 200}, {200, 200, 200}},
   {32, 0, {255, 255, 255}, {255, 255, 255}},
   {16, 0, {255, 255, 255}, {255, 255, 255}},
   {16, 1, {0, 4, 0}, {2, 2, 2}}, /* 6-bit green 1 is 4; 4 x 0.585 */
   {15, 0, {8, 8, 8}, {8, 8, 8}}, /* 5-bit 1 is 255 / 31 = 8 */
   {15, 1, {0, 255, 0}, {149, 149, 149}},
};

TEST_F(JpegWriterTest, SampleValuesOfFlatBlocks)
{
   for (const SAMPLE_CASE &c : sample_cases) {
      SCOPED_TRACE(testing::Message()
                   << "depth " << c.depth << " greyscale " << c.greyscale << " colour "
                   << c.colour.r << "," << c.colour.g << "," << c.colour.b);
      BITMAP *bmp = create_bitmap_ex(c.depth, block, block);
      ASSERT_NE(bmp, nullptr);
      PALETTE palette;
      test_palette(palette);
      if (c.depth == 8) {
         const int index = 200;
         palette[index].r = static_cast<unsigned char>(c.colour.r);
         palette[index].g = static_cast<unsigned char>(c.colour.g);
         palette[index].b = static_cast<unsigned char>(c.colour.b);
         clear_to_color(bmp, index);
      } else {
         clear_to_color(bmp, makecol_depth(c.depth, c.colour.r, c.colour.g, c.colour.b));
      }
      const TEST_IMAGE decoded = saved_and_decoded(bmp, palette, exact_quality, c.greyscale);
      destroy_bitmap(bmp);
      ASSERT_EQ(decoded.channels, c.greyscale == 1 ? 1 : 3);
      const int at = (block / 2 * block + block / 2) * decoded.channels;
      EXPECT_EQ(decoded.samples[at], c.expected.r);
      if (decoded.channels == 3) {
         EXPECT_EQ(decoded.samples[at + 1], c.expected.g);
         EXPECT_EQ(decoded.samples[at + 2], c.expected.b);
      }
   }
}

TEST_F(JpegWriterTest, No8BitSampleAbove252)
{
   PALETTE white;
   for (int i = 0; i < PAL_SIZE; i++)
      white[i].r = white[i].g = white[i].b = 63;
   BITMAP *bmp = pattern_bitmap(8, 64, 16);
   ASSERT_NE(bmp, nullptr);
   for (int greyscale : {0, 1}) {
      SCOPED_TRACE(greyscale);
      const TEST_IMAGE decoded = saved_and_decoded(bmp, white, exact_quality, greyscale);
      ASSERT_FALSE(decoded.samples.empty());
      for (unsigned char s : decoded.samples)
         ASSERT_EQ(s, 252);
   }
   destroy_bitmap(bmp);
}

/* near_integer_colours:
 *  Every colour whose exact weighted sum lies within `margin` / 10^8 of a whole
 *  number: where rounding in the weighted sum would show first.
 */
std::vector<RGB8> near_integer_colours(int64_t margin)
{
   std::vector<RGB8> colours;
   for (int r = 0; r < 256; r++) {
      for (int g = 0; g < 256; g++) {
         for (int b = 0; b < 256; b++) {
            const int64_t rest = (weight_r * r + weight_g * g + weight_b * b) % weight_scale;
            if (rest < margin || rest > weight_scale - margin)
               colours.push_back({r, g, b});
         }
      }
   }
   return colours;
}

TEST_F(JpegWriterTest, GreyTruncatesExactlyWhereTheSumIsNearlyWhole)
{
   const std::vector<RGB8> colours = near_integer_colours(20000);
   ASSERT_GT(colours.size(), 1000u);
   const int blocks_across = 128;
   const int rows = static_cast<int>((colours.size() + blocks_across - 1) / blocks_across);
   BITMAP *bmp = create_bitmap_ex(24, blocks_across * block, rows * block);
   ASSERT_NE(bmp, nullptr);
   clear_to_color(bmp, makecol24(colours[0].r, colours[0].g, colours[0].b));
   for (size_t i = 0; i < colours.size(); i++) {
      const int x = static_cast<int>(i % blocks_across) * block;
      const int y = static_cast<int>(i / blocks_across) * block;
      rectfill(bmp, x, y, x + block - 1, y + block - 1,
               makecol24(colours[i].r, colours[i].g, colours[i].b));
   }
   const TEST_IMAGE decoded = saved_and_decoded(bmp, pal, exact_quality, 1);
   ASSERT_EQ(decoded.channels, 1);
   ASSERT_EQ(decoded.w, bmp->w);
   int wrong = 0;
   for (size_t i = 0; i < colours.size(); i++) {
      const int x = static_cast<int>(i % blocks_across) * block + block / 2;
      const int y = static_cast<int>(i / blocks_across) * block + block / 2;
      const int got = decoded.samples[static_cast<size_t>(y) * decoded.w + x];
      if (got != exact_grey(colours[i]) && ++wrong <= 10)
         ADD_FAILURE() << colours[i].r << "," << colours[i].g << "," << colours[i].b << " gave "
                       << got << ", not " << exact_grey(colours[i]);
   }
   EXPECT_EQ(wrong, 0);
   destroy_bitmap(bmp);
}

TEST_F(JpegWriterTest, QualityClampedTo1And100)
{
   BITMAP *bmp = pattern_bitmap(8, pattern_w, pattern_h);
   ASSERT_NE(bmp, nullptr);
   const TEST_IMAGE expected = pattern_samples(8, pattern_w, pattern_h, pal);
   const struct {
      int quality, clamped;
   } cases[] = {{0, 1}, {-20, 1}, {101, 100}, {1000, 100}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.quality);
      const std::vector<unsigned char> ours = saved_bytes(bmp, pal, c.quality, 0);
      EXPECT_EQ(ours, saved_bytes(bmp, pal, c.clamped, 0));
      /* Baseline tables: at quality 1 cjpeg needs -baseline to match. */
      EXPECT_EQ(ours, oracle_bytes(expected, {"-quality", std::to_string(c.clamped), "-baseline"}));
   }
   destroy_bitmap(bmp);
}

TEST_F(JpegWriterTest, OnlyGreyscale1WritesGrey)
{
   BITMAP *bmp = pattern_bitmap(8, pattern_w, pattern_h);
   ASSERT_NE(bmp, nullptr);
   const std::vector<unsigned char> colour = saved_bytes(bmp, pal, oracle_quality, 0);
   const struct {
      int greyscale, components;
   } cases[] = {{-1, 3}, {2, 3}, {0x101, 3}, {1, 1}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.greyscale);
      const std::vector<unsigned char> ours = saved_bytes(bmp, pal, oracle_quality, c.greyscale);
      EXPECT_EQ(read_jpeg_frame(ours).components, c.components);
      if (c.components == 3) {
         EXPECT_EQ(ours, colour);
      }
   }
   destroy_bitmap(bmp);
}

TEST_F(JpegWriterTest, GreyPaletteInColourGivesThreeEqualChannels)
{
   PALETTE grey_pal;
   for (int i = 0; i < PAL_SIZE; i++)
      grey_pal[i].r = grey_pal[i].g = grey_pal[i].b = static_cast<unsigned char>((i * 5) & 63);
   BITMAP *bmp = pattern_bitmap(8, pattern_w, pattern_h);
   ASSERT_NE(bmp, nullptr);
   const std::vector<unsigned char> ours = saved_bytes(bmp, grey_pal, oracle_quality, 0);
   const TEST_IMAGE expected = pattern_samples(8, pattern_w, pattern_h, grey_pal);
   destroy_bitmap(bmp);
   for (size_t i = 0; i < expected.samples.size(); i += 3) {
      ASSERT_EQ(expected.samples[i], expected.samples[i + 1]);
      ASSERT_EQ(expected.samples[i], expected.samples[i + 2]);
   }
   EXPECT_EQ(read_jpeg_frame(ours).components, 3);
   EXPECT_EQ(ours, oracle_bytes(expected, {"-quality", "95"}));
}

TEST_F(JpegWriterTest, UnopenableFileGives1AndMakesNothing)
{
   BITMAP *bmp = pattern_bitmap(8, 16, 16);
   ASSERT_NE(bmp, nullptr);
   const JPEG_SAVE_OPTIONS options = {oracle_quality, 0};
   const std::string names[] = {path("missing/out.jpg"), path("missing/deeper/out.jpg"), ""};
   for (const std::string &name : names) {
      SCOPED_TRACE(name);
      EXPECT_EQ(save_jpeg_ex(name.c_str(), bmp, pal, &options), 1);
   }
   EXPECT_FALSE(file_exists(path("missing")));
   EXPECT_TRUE(std::filesystem::is_empty(dir));
   /* The caller carries on: the next save works. */
   EXPECT_EQ(save_jpeg_ex(path("out.jpg").c_str(), bmp, pal, &options), 0);
   destroy_bitmap(bmp);
}

TEST_F(JpegWriterTest, NoRowBufferGives1AndLeavesTheFileEmpty)
{
   /* A width whose row buffer size nothing else in the call asks for. */
   const int w = 4099;
   BITMAP *bmp = pattern_bitmap(8, w, 3);
   ASSERT_NE(bmp, nullptr);
   const std::string file = path("no_memory.jpg");
   const JPEG_SAVE_OPTIONS options = {oracle_quality, 0};
   fail_malloc_of_size(3 * static_cast<size_t>(w));
   const int result = save_jpeg_ex(file.c_str(), bmp, pal, &options);
   fail_malloc_of_size(0);
   EXPECT_EQ(result, 1);
   EXPECT_TRUE(file_exists(file));
   EXPECT_EQ(std::filesystem::file_size(file), 0u);
   /* Everything was released: the next call writes the file. */
   EXPECT_EQ(save_jpeg_ex(file.c_str(), bmp, pal, &options), 0);
   EXPECT_EQ(read_jpeg_frame(read_bytes(file)).w, w);
   destroy_bitmap(bmp);
}

TEST_F(JpegWriterTest, OneByOneBitmap)
{
   BITMAP *bmp = create_bitmap_ex(8, 1, 1);
   ASSERT_NE(bmp, nullptr);
   bmp->line[0][0] = 77;
   const std::vector<unsigned char> ours = saved_bytes(bmp, pal, oracle_quality, 0);
   destroy_bitmap(bmp);
   const JPEG_FRAME frame = read_jpeg_frame(ours);
   EXPECT_EQ(frame.w, 1);
   EXPECT_EQ(frame.h, 1);
   EXPECT_EQ(frame.components, 3);
   const TEST_IMAGE expected{1,
                             1,
                             3,
                             {static_cast<unsigned char>(4 * pal[77].r),
                              static_cast<unsigned char>(4 * pal[77].g),
                              static_cast<unsigned char>(4 * pal[77].b)},
                             {}};
   EXPECT_EQ(ours, oracle_bytes(expected, {"-quality", "95"}));
   const TEST_IMAGE decoded = djpeg_samples(path("ours.jpg"), path("decoded.ppm"));
   EXPECT_EQ(decoded.w, 1);
   EXPECT_EQ(decoded.h, 1);
}

TEST_F(JpegWriterTest, ClippingRectangleIsIgnored)
{
   for (int depth : {8, 24}) {
      SCOPED_TRACE(depth);
      BITMAP *bmp = pattern_bitmap(depth, pattern_w, pattern_h);
      ASSERT_NE(bmp, nullptr);
      set_clip_rect(bmp, 5, 6, 20, 12);
      const std::vector<unsigned char> ours = saved_bytes(bmp, pal, oracle_quality, 0);
      destroy_bitmap(bmp);
      const JPEG_FRAME frame = read_jpeg_frame(ours);
      EXPECT_EQ(frame.w, pattern_w);
      EXPECT_EQ(frame.h, pattern_h);
      EXPECT_EQ(
         ours, oracle_bytes(pattern_samples(depth, pattern_w, pattern_h, pal), {"-quality", "95"}));
   }
}

TEST_F(JpegWriterTest, SaveJpegWritesColourAtQuality75)
{
   BITMAP *bmp = pattern_bitmap(8, pattern_w, pattern_h);
   ASSERT_NE(bmp, nullptr);
   const std::string file = path("default.jpg");
   EXPECT_EQ(save_jpeg(file.c_str(), bmp, pal), 0);
   destroy_bitmap(bmp);
   const std::vector<unsigned char> ours = read_bytes(file);
   EXPECT_EQ(read_jpeg_frame(ours).components, 3);
   EXPECT_EQ(ours, oracle_bytes(pattern_samples(8, pattern_w, pattern_h, pal), {"-quality", "75"}));
}

TEST_F(JpegWriterTest, AnExistingFileIsReplaced)
{
   BITMAP *bmp = pattern_bitmap(8, pattern_w, pattern_h);
   ASSERT_NE(bmp, nullptr);
   const std::string file = path("ours.jpg");
   {
      const std::vector<unsigned char> junk(100000, 0xAA);
      FILE *f = fopen(file.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fwrite(junk.data(), 1, junk.size(), f);
      fclose(f);
   }
   const std::vector<unsigned char> ours = saved_bytes(bmp, pal, oracle_quality, 0);
   destroy_bitmap(bmp);
   EXPECT_EQ(ours, oracle_bytes(pattern_samples(8, pattern_w, pattern_h, pal), {"-quality", "95"}));
}

TEST_F(JpegWriterTest, PixelFormatFollowsAllegrosShifts)
{
   /* Red at the top of the pixel, as a driver may set it, and back. */
   const int saved_r = _rgb_r_shift_32, saved_b = _rgb_b_shift_32;
   _rgb_r_shift_32 = 16;
   _rgb_b_shift_32 = 0;
   BITMAP *bmp = create_bitmap_ex(32, block, block);
   ASSERT_NE(bmp, nullptr);
   clear_to_color(bmp, 0xFF0000); /* red at bits 16..23 */
   const TEST_IMAGE decoded = saved_and_decoded(bmp, pal, exact_quality, 1);
   _rgb_r_shift_32 = saved_r;
   _rgb_b_shift_32 = saved_b;
   destroy_bitmap(bmp);
   ASSERT_EQ(decoded.channels, 1);
   EXPECT_EQ(decoded.samples[0], 76);
}

/* A fatal libjpeg error: the viewer's writer ends the process with status 1
 * and libjpeg's message (each case runs in a child process), the recovering
 * writer returns 1 with the message as its reason. */
struct FATAL_CASE {
   const char *name;
   int w, h;
   bool to_full_disk;
   const char *message; /* an extended regular expression */
};

const FATAL_CASE fatal_cases[] = {
   {"DiskFull", 64, 64, true, "^Output file write error --- out of disk space\\?\n$"},
   {"NoRows", 16, 0, false, "^Empty JPEG image \\(DNL not supported\\)\n$"},
   {"NoColumns", 0, 16, false, "^Empty JPEG image \\(DNL not supported\\)\n$"},
   {"TooWide", 65501, 1, false, "^Maximum supported image dimension is 65500 pixels\n$"},
};

/* One fatal case: its bitmap and the file it is written to. */
class JpegWriterFatalTest : public JpegWriterTest, public testing::WithParamInterface<FATAL_CASE> {
 protected:
   void SetUp() override
   {
      ASSERT_NO_FATAL_FAILURE(JpegWriterTest::SetUp());
      bmp = create_bitmap_ex(8, GetParam().w, GetParam().h);
      ASSERT_NE(bmp, nullptr);
      clear_to_color(bmp, 3);
      file = GetParam().to_full_disk ? "/dev/full" : path("fatal.jpg");
   }

   void TearDown() override
   {
      destroy_bitmap(bmp);
      JpegWriterTest::TearDown();
   }

   BITMAP *bmp = nullptr;
   std::string file;
   const JPEG_SAVE_OPTIONS options = {oracle_quality, 0};
};

TEST_P(JpegWriterFatalTest, EndsTheProcess)
{
   EXPECT_EXIT(save_jpeg_ex(file.c_str(), bmp, pal, &options), testing::ExitedWithCode(1),
               GetParam().message);
   /* The file was made before libjpeg gave up, and stays. */
   if (!GetParam().to_full_disk) {
      EXPECT_TRUE(file_exists(file));
   }
}

TEST_P(JpegWriterFatalTest, RecoveringWriterReturns)
{
   REASON reason;
   clear_reason(&reason);
   EXPECT_EQ(save_jpeg_recovering(file.c_str(), bmp, pal, &options, &reason), 1);
   const std::regex message(GetParam().message, std::regex::extended);
   EXPECT_TRUE(std::regex_search(std::string(reason.text) + "\n", message)) << reason.text;
}

INSTANTIATE_TEST_SUITE_P(FatalLibjpegErrors, JpegWriterFatalTest, testing::ValuesIn(fatal_cases),
                         [](const testing::TestParamInfo<FATAL_CASE> &info) {
                            return std::string(info.param.name);
                         });

TEST_F(JpegWriterTest, RecoveringWriterWritesWhatTheViewersWriterWrites)
{
   BITMAP *bmp = pattern_bitmap(8, pattern_w, pattern_h);
   ASSERT_NE(bmp, nullptr);
   for (int greyscale : {0, 1}) {
      SCOPED_TRACE(greyscale);
      const std::vector<unsigned char> viewer = saved_bytes(bmp, pal, oracle_quality, greyscale);
      const JPEG_SAVE_OPTIONS options = {oracle_quality, greyscale};
      const std::string file = path("recovering.jpg");
      EXPECT_EQ(save_jpeg_recovering(file.c_str(), bmp, pal, &options, nullptr), 0);
      EXPECT_FALSE(viewer.empty());
      EXPECT_EQ(read_bytes(file), viewer);
   }
   destroy_bitmap(bmp);
}

TEST_F(JpegWriterTest, RecoveringWriterReportsAFileThatCannotBeMade)
{
   BITMAP *bmp = pattern_bitmap(8, block, block);
   ASSERT_NE(bmp, nullptr);
   const JPEG_SAVE_OPTIONS options = {oracle_quality, 0};
   const std::string file = path("missing/shot.jpg");
   REASON reason;
   clear_reason(&reason);
   EXPECT_EQ(save_jpeg_recovering(file.c_str(), bmp, pal, &options, &reason), 1);
   EXPECT_STREQ(reason.text, strerror(ENOENT));
   EXPECT_FALSE(file_exists(file));
   destroy_bitmap(bmp);
}

} // namespace
