/* The BMP check: well-formed files from netpbm, ImageMagick and our own
 * encoder are accepted and load as netpbm decodes them; every kind of
 * malformed file that makes Allegro's load_bmp misbehave is refused. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bmp_pcx_fixtures.h"
#include "formats_internal.h"

namespace {

const uint32_t BMP_RGB = 0, BMP_RLE8 = 1, BMP_RLE4 = 2, BMP_BITFIELDS = 3;

/* Offsets of the header fields that the malformed cases change. */
const size_t OFFSET_FIELD = 10, INFO_SIZE_FIELD = 14, WIDTH_FIELD = 18, HEIGHT_FIELD = 22,
             BITS_FIELD = 28, COMPRESSION_FIELD = 30;

/* Palette file depth 8 gives exact 6-bit colours; truecolour files load at 32
   bits so that Allegro does not reduce them to a 3-3-2 palette. */
const int PALETTE_DEPTH = 8, TRUECOLOUR_DEPTH = 32;
const int PALETTE_BITS = 6, FULL_BITS = 8, HIGHCOLOUR_BITS = 5;

/* A picture of palette indices, row 0 at the top. */
typedef std::vector<std::vector<int>> INDICES;

INDICES index_pattern(int w, int h, int colours)
{
   INDICES rows(h, std::vector<int>(w));
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         rows[y][x] = (x / 3 + y + (x * y) % 3) % colours;
   return rows;
}

/* A palette of distinct colours, as BMP stores it (b, g, r, 0). */
BYTES colour_palette(int n)
{
   BYTES palette;
   for (int i = 0; i < n; i++) {
      palette.insert(palette.end(),
                     {static_cast<unsigned char>(i * 16), static_cast<unsigned char>(255 - i * 16),
                      static_cast<unsigned char>(i * 7 + 20), 0});
   }
   return palette;
}

/* What a palette file of these indices shows. */
TEST_IMAGE picture_of(const INDICES &rows, const BYTES &palette)
{
   TEST_IMAGE picture;
   picture.h = static_cast<int>(rows.size());
   picture.w = static_cast<int>(rows[0].size());
   for (const auto &row : rows)
      for (int i : row)
         picture.samples.insert(picture.samples.end(),
                                {palette[4 * i + 2], palette[4 * i + 1], palette[4 * i]});
   return picture;
}

/* Uncompressed rows, bottom row first, each padded to 4 bytes. */
BYTES packed_rows(const INDICES &rows, int bits)
{
   BYTES out;
   for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
      BYTES line;
      int acc = 0, filled = 0;
      for (int i : *row) {
         acc = (acc << bits) | i;
         filled += bits;
         if (filled == 8) {
            line.push_back(static_cast<unsigned char>(acc));
            acc = filled = 0;
         }
      }
      if (filled)
         line.push_back(static_cast<unsigned char>(acc << (8 - filled)));
      line.resize((line.size() + 3) / 4 * 4);
      out.insert(out.end(), line.begin(), line.end());
   }
   return out;
}

/* append_rle_absolute:
 *  An absolute run of the n pixels of row from x, padded to a 16-bit word.
 */
void append_rle_absolute(BYTES *out, const std::vector<int> &row, int x, int n, int bits)
{
   out->insert(out->end(), {0, static_cast<unsigned char>(n)});
   BYTES data;
   if (bits == 8) {
      for (int i = 0; i < n; i++)
         data.push_back(static_cast<unsigned char>(row[x + i]));
   } else {
      for (int i = 0; i < n; i += 2) {
         const int low = i + 1 < n ? row[x + i + 1] : 0;
         data.push_back(static_cast<unsigned char>(row[x + i] << 4 | low));
      }
   }
   data.resize((data.size() + 1) / 2 * 2);
   out->insert(out->end(), data.begin(), data.end());
}

/* append_rle_row:
 *  One row as a careful encoder writes it: runs of equal pixels, absolute
 *  runs of three or more others, and an end of line.
 */
void append_rle_row(BYTES *out, const std::vector<int> &row, int bits)
{
   const int w = static_cast<int>(row.size());
   int x = 0;
   while (x < w) {
      int n = 1;
      while (x + n < w && row[x + n] == row[x] && n < 255)
         n++;
      if (n < 2 && w - x >= 3) {
         n = 3;
         while (x + n < w && n < 9 && row[x + n] != row[x + n - 1])
            n++;
         append_rle_absolute(out, row, x, n, bits);
      } else {
         const int v = bits == 4 ? row[x] << 4 | row[x] : row[x];
         out->insert(out->end(), {static_cast<unsigned char>(n), static_cast<unsigned char>(v)});
      }
      x += n;
   }
   out->insert(out->end(), {0, 0});
}

/* rle_encode:
 *  RLE8 (bits 8) or RLE4 (bits 4), bottom row first, with an end of bitmap
 *  in place of the last end of line.
 */
BYTES rle_encode(const INDICES &rows, int bits)
{
   BYTES out;
   for (auto row = rows.rbegin(); row != rows.rend(); ++row)
      append_rle_row(&out, *row, bits);
   out.back() = 1;
   return out;
}

/* Rows of 16-bit or 32-bit pixels from a function of x and y, padded. */
BYTES truecolour_rows(int w, int h, int bytes_per_pixel,
                      const std::function<uint32_t(int, int)> &pixel)
{
   BYTES out;
   for (int y = h - 1; y >= 0; y--) {
      BYTES line;
      for (int x = 0; x < w; x++) {
         const uint32_t v = pixel(x, y);
         for (int i = 0; i < bytes_per_pixel; i++)
            line.push_back(static_cast<unsigned char>(v >> (8 * i)));
      }
      line.resize((line.size() + 3) / 4 * 4);
      out.insert(out.end(), line.begin(), line.end());
   }
   return out;
}

uint32_t rgb565(int x, int y)
{
   return (x * 3) << 11 | (y * 12) << 5 | (x + y);
}

uint32_t rgb555(int x, int y)
{
   return (x * 3) << 10 | (y * 6) << 5 | (x + y);
}

uint32_t rgb888(int x, int y)
{
   return ((x * 30) & 255) | ((y * 50) & 255) << 8 | ((x * y * 9) & 255) << 16;
}

class BmpCheckTest : public ScratchTest {
 protected:
   std::string make_with_tool(const std::string &name, const TEST_IMAGE &picture,
                              const std::string &command)
   {
      return ::make_with_tool(dir, name, picture, command);
   }
};

TEST_F(BmpCheckTest, ToolFilesLoadAsNetpbmDecodesThem)
{
   expect_tool_files_load_as_netpbm(
      dir,
      {
         {"netpbm_1bit.bmp", 13, 7, 2, "ppmtobmp {in} > {out}", PALETTE_DEPTH, PALETTE_BITS},
         {"netpbm_4bit.bmp", 13, 7, 16, "ppmtobmp -bpp=4 {in} > {out}", PALETTE_DEPTH,
          PALETTE_BITS},
         {"netpbm_8bit.bmp", 13, 7, 200, "ppmtobmp {in} > {out}", PALETTE_DEPTH, PALETTE_BITS},
         {"netpbm_24bit.bmp", 11, 6, 0, "ppmtobmp -bpp=24 {in} > {out}", TRUECOLOUR_DEPTH,
          FULL_BITS},
         {"netpbm_os2_1bit.bmp", 9, 5, 2, "ppmtobmp -os2 {in} > {out}", PALETTE_DEPTH,
          PALETTE_BITS},
         {"netpbm_os2_8bit.bmp", 13, 7, 200, "ppmtobmp -os2 {in} > {out}", PALETTE_DEPTH,
          PALETTE_BITS},
         {"netpbm_os2_24bit.bmp", 11, 6, 0, "ppmtobmp -os2 -bpp=24 {in} > {out}", TRUECOLOUR_DEPTH,
          FULL_BITS},
         {"im_bmp3_1bit.bmp", 13, 7, 2, "convert {in} -type Bilevel bmp3:{out}", PALETTE_DEPTH,
          PALETTE_BITS},
         {"im_bmp3_8bit.bmp", 13, 7, 200, "convert {in} -type Palette -compress None bmp3:{out}",
          PALETTE_DEPTH, PALETTE_BITS},
         {"im_bmp3_rle8.bmp", 16, 6, 200, "convert {in} -type Palette -compress RLE bmp3:{out}",
          PALETTE_DEPTH, PALETTE_BITS},
         {"im_bmp3_rle8_few.bmp", 20, 9, 5, "convert {in} -type Palette -compress RLE bmp3:{out}",
          PALETTE_DEPTH, PALETTE_BITS},
         {"im_bmp3_24bit.bmp", 11, 6, 0, "convert {in} -type TrueColor bmp3:{out}",
          TRUECOLOUR_DEPTH, FULL_BITS},
         {"im_bmp2_24bit.bmp", 11, 6, 0, "convert {in} -type TrueColor bmp2:{out}",
          TRUECOLOUR_DEPTH, FULL_BITS},
         {"im_bmp2_8bit.bmp", 13, 7, 200, "convert {in} -type Palette bmp2:{out}", PALETTE_DEPTH,
          PALETTE_BITS},
      },
      0);
}

TEST_F(BmpCheckTest, OwnFilesLoadAsNetpbmDecodesThem)
{
   const INDICES pic16 = index_pattern(13, 7, 16), pic200 = index_pattern(21, 6, 200);
   BYTES gap_file = windows_bmp(13, 7, 8, BMP_RGB, colour_palette(16), packed_rows(pic16, 8));
   /* Pixel data some way after the palette, where the offset says. */
   gap_file.insert(gap_file.begin() + 14 + 40 + 64, 300, 0xAA);
   set_le32(&gap_file, OFFSET_FIELD, 14 + 40 + 64 + 300);
   const struct {
      const char *name;
      BYTES file;
      int depth, significant_bits;
   } cases[] = {
      {"rle8.bmp", windows_bmp(13, 7, 8, BMP_RLE8, colour_palette(16), rle_encode(pic16, 8)),
       PALETTE_DEPTH, PALETTE_BITS},
      {"rle8_200.bmp",
       windows_bmp(21, 6, 8, BMP_RLE8, grey_bmp_palette(200), rle_encode(pic200, 8)), PALETTE_DEPTH,
       PALETTE_BITS},
      {"rle4.bmp", windows_bmp(13, 7, 4, BMP_RLE4, colour_palette(16), rle_encode(pic16, 4)),
       PALETTE_DEPTH, PALETTE_BITS},
      {"4bit.bmp", windows_bmp(13, 7, 4, BMP_RGB, colour_palette(16), packed_rows(pic16, 4)),
       PALETTE_DEPTH, PALETTE_BITS},
      {"gap.bmp", gap_file, PALETTE_DEPTH, PALETTE_BITS},
      {"rgb16.bmp", windows_bmp(9, 5, 16, BMP_RGB, {}, truecolour_rows(9, 5, 2, rgb555)),
       TRUECOLOUR_DEPTH, HIGHCOLOUR_BITS},
      {"bitfields555.bmp",
       windows_bmp(9, 5, 16, BMP_BITFIELDS, {}, truecolour_rows(9, 5, 2, rgb555),
                   {0x7C00, 0x03E0, 0x001F}),
       TRUECOLOUR_DEPTH, HIGHCOLOUR_BITS},
      {"rgb32.bmp", windows_bmp(7, 5, 32, BMP_RGB, {}, truecolour_rows(7, 5, 4, rgb888)),
       TRUECOLOUR_DEPTH, FULL_BITS},
      {"bitfields32.bmp",
       windows_bmp(7, 5, 32, BMP_BITFIELDS, {}, truecolour_rows(7, 5, 4, rgb888),
                   {0xFF0000, 0x00FF00, 0x0000FF}),
       TRUECOLOUR_DEPTH, FULL_BITS},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      write_bytes(path(c.name), c.file);
      expect_accepted_as_netpbm(path(c.name), 0, c.depth, c.significant_bits);
   }
}

/* netpbm decodes 5-6-5 bit fields as 5-5-5 and knows no RLE deltas, so these
   are compared with the picture that the test encoded. */
TEST_F(BmpCheckTest, Bitfields565LoadAsWritten)
{
   TEST_IMAGE expected;
   expected.w = 9;
   expected.h = 5;
   for (int y = 0; y < expected.h; y++) {
      for (int x = 0; x < expected.w; x++) {
         const uint32_t v = rgb565(x, y);
         expected.samples.insert(expected.samples.end(),
                                 {static_cast<unsigned char>((v >> 11) << 3),
                                  static_cast<unsigned char>(((v >> 5) & 63) << 2),
                                  static_cast<unsigned char>((v & 31) << 3)});
      }
   }
   write_bytes(path("565.bmp"),
               windows_bmp(9, 5, 16, BMP_BITFIELDS, {}, truecolour_rows(9, 5, 2, rgb565),
                           {0xF800, 0x07E0, 0x001F}));
   expect_accepted_as(path("565.bmp"), 0, TRUECOLOUR_DEPTH, expected, HIGHCOLOUR_BITS);
}

TEST_F(BmpCheckTest, RleDeltasAndEarlyEndsLoadAsWritten)
{
   /* 8 x 4, bottom row first: a run and an odd absolute run; an absolute run,
      a delta to the second row, a run; a run cut short by the end of bitmap.
      Pixels the stream skips keep index 0. */
   const BYTES rle8 = {3, 1, 0, 5, 2, 3, 4, 5, 6,  0, 0, 0, 0,  3, 7,
                       8, 9, 0, 0, 2, 2, 1, 3, 10, 0, 0, 2, 11, 0, 1};
   const INDICES rows8 = {{11, 11, 0, 0, 0, 0, 0, 0},
                          {0, 0, 0, 0, 0, 10, 10, 10},
                          {7, 8, 9, 0, 0, 0, 0, 0},
                          {1, 1, 1, 2, 3, 4, 5, 6}};
   /* 8 x 3 at 4 bits: a run of two alternating nibbles, an absolute run of
      five, a delta into the top row, a run, the end of bitmap. */
   const BYTES rle4 = {8, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0x00, 0, 2, 1, 1, 2, 0x99, 0, 1};
   const INDICES rows4 = {
      {0, 0, 0, 0, 0, 0, 9, 9}, {3, 4, 5, 6, 7, 0, 0, 0}, {1, 2, 1, 2, 1, 2, 1, 2}};
   const BYTES palette = colour_palette(16);
   write_bytes(path("rle8.bmp"), windows_bmp(8, 4, 8, BMP_RLE8, palette, rle8));
   write_bytes(path("rle4.bmp"), windows_bmp(8, 3, 4, BMP_RLE4, palette, rle4));
   expect_accepted_as(path("rle8.bmp"), 0, PALETTE_DEPTH, picture_of(rows8, palette), PALETTE_BITS);
   expect_accepted_as(path("rle4.bmp"), 0, PALETTE_DEPTH, picture_of(rows4, palette), PALETTE_BITS);
}

/* A malformed file: a valid one with one thing changed. */
struct MALFORMED_CASE {
   const char *name;
   BYTES file;
};

uint32_t get_le32_of(const BYTES &file, size_t at)
{
   return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t(file[at + 3]) << 24;
}

unsigned get_le16_of(const BYTES &file, size_t at)
{
   return file[at] | file[at + 1] << 8;
}

BYTES with_le32(BYTES file, size_t at, uint32_t value)
{
   set_le32(&file, at, value);
   return file;
}

BYTES with_le16(BYTES file, size_t at, unsigned value)
{
   set_le16(&file, at, value);
   return file;
}

BYTES without_last(BYTES file, size_t count)
{
   file.resize(file.size() - count);
   return file;
}

/* A 4 x 2 RLE file of the stream given. */
BYTES small_rle(int bits, const BYTES &stream)
{
   return windows_bmp(4, 2, bits, bits == 8 ? BMP_RLE8 : BMP_RLE4, colour_palette(16), stream);
}

/* A file of this size whose whole stream is one end of bitmap. */
BYTES rle_end_only(int32_t w, int32_t h)
{
   return windows_bmp(w, h, 8, BMP_RLE8, colour_palette(16), {0, 1});
}

/* A 4 x 2 file with headers only, and row_bytes x 2 bytes of data. */
BYTES empty_picture(int32_t w, int32_t h, int bits, size_t row_bytes)
{
   return windows_bmp(w, h, bits, BMP_RGB, {}, BYTES(row_bytes * 2, 0x33));
}

/* The valid files that the malformed cases change. */
struct BASE_FILES {
   BYTES plain8, plain24, rle8, rle4, fields, os2, small_rle8, small_rle4, plain16, plain32;
};

BASE_FILES base_files()
{
   const INDICES pic = index_pattern(13, 7, 16);
   BASE_FILES base;
   base.plain8 = windows_bmp(13, 7, 8, BMP_RGB, colour_palette(16), packed_rows(pic, 8));
   base.plain24 = windows_bmp(5, 2, 24, BMP_RGB, {}, BYTES(16 * 2, 0x44));
   base.rle8 = windows_bmp(13, 7, 8, BMP_RLE8, colour_palette(16), rle_encode(pic, 8));
   base.rle4 = windows_bmp(13, 7, 4, BMP_RLE4, colour_palette(16), rle_encode(pic, 4));
   base.fields = windows_bmp(9, 5, 16, BMP_BITFIELDS, {}, truecolour_rows(9, 5, 2, rgb565),
                             {0xF800, 0x07E0, 0x001F});
   /* OS/2: 3 x 2 at 8 bits, two palette entries of three bytes. */
   base.os2 = {'B', 'M'};
   put_le32(&base.os2, 40);
   put_le32(&base.os2, 0);
   put_le32(&base.os2, 32);
   put_le32(&base.os2, 12);
   put_le16(&base.os2, 3);
   put_le16(&base.os2, 2);
   put_le16(&base.os2, 1);
   put_le16(&base.os2, 8);
   base.os2.insert(base.os2.end(), {0, 0, 0, 255, 255, 255, 0, 1, 0, 0, 1, 0, 1, 0});
   base.small_rle8 = small_rle(8, {4, 1, 0, 0, 0, 3, 1, 2, 3, 0, 1, 4, 0, 1});
   base.small_rle4 = small_rle(4, {4, 0x12, 0, 0, 0, 4, 0x12, 0x34, 0, 1});
   base.plain16 = empty_picture(4, 2, 16, 8);
   base.plain32 = empty_picture(4, 2, 32, 16);
   return base;
}

std::vector<MALFORMED_CASE> malformed_cases()
{
   const BASE_FILES base = base_files();
   const BYTES &plain8 = base.plain8, &plain24 = base.plain24, &rle8 = base.rle8, &rle4 = base.rle4,
               &fields = base.fields, &os2 = base.os2;
   BYTES v4 = plain8;
   v4.insert(v4.begin() + 54, 68, 0);
   set_le32(&v4, INFO_SIZE_FIELD, 108);
   set_le32(&v4, OFFSET_FIELD, 14 + 108 + 64);
   BYTES fields_gap = fields;
   fields_gap.insert(fields_gap.begin() + 66, 4, 0);
   set_le32(&fields_gap, OFFSET_FIELD, 70);
   return {
      /* sizes of 0 or below */
      {"width 0", with_le32(plain8, WIDTH_FIELD, 0)},
      {"negative width", with_le32(plain8, WIDTH_FIELD, static_cast<uint32_t>(-13))},
      {"height 0", with_le32(plain8, HEIGHT_FIELD, 0)},
      {"top-down (negative height), which Allegro cannot read",
       with_le32(plain8, HEIGHT_FIELD, static_cast<uint32_t>(-7))},
      {"RLE8 of height 0", with_le32(rle8, HEIGHT_FIELD, 0)},
      {"OS/2 width 0", with_le16(os2, 18, 0)},
      /* pixel byte counts beyond a signed 32-bit integer */
      {"65536 x 65536 at 8 bits", rle_end_only(65536, 65536)},
      {"65536 x 65536 at 1 bit",
       with_le32(with_le32(with_le16(plain8, BITS_FIELD, 1), WIDTH_FIELD, 65536), HEIGHT_FIELD,
                 65536)},
      {"65536 x 21846 at 24 bits",
       with_le32(with_le32(plain24, WIDTH_FIELD, 65536), HEIGHT_FIELD, 21846)},
      {"height 0x80000000 at 16 bits", with_le32(base.plain16, HEIGHT_FIELD, 0x80000000u)},
      {"width 0x80000000 at 32 bits", with_le32(base.plain32, WIDTH_FIELD, 0x80000000u)},
      {"RLE image of 16384 x 16384 in a few bytes", rle_end_only(16384, 16384)},
      {"RLE image of 1 x 57 million in a few bytes", rle_end_only(1, 57214720)},
      /* uncompressed data that the file does not hold */
      {"8-bit data one byte short", without_last(plain8, 1)},
      {"24-bit data one byte short", without_last(plain24, 1)},
      {"40000 x 40000 at 8 bits in a small file",
       with_le32(with_le32(plain8, WIDTH_FIELD, 40000), HEIGHT_FIELD, 40000)},
      {"OS/2 data one byte short", without_last(os2, 1)},
      /* pixel-data offsets outside the file */
      {"offset 0x7FFFFFFF", with_le32(plain8, OFFSET_FIELD, 0x7FFFFFFF)},
      {"offset one past the end", with_le32(plain8, OFFSET_FIELD, plain8.size() + 1)},
      {"offset inside the header", with_le32(plain8, OFFSET_FIELD, 20)},
      {"RLE offset past the end", with_le32(rle8, OFFSET_FIELD, rle8.size() + 2)},
      /* RLE that leaves its row or the image, or is cut short */
      {"RLE8 run past its row", small_rle(8, {5, 1, 0, 0, 4, 2, 0, 1})},
      {"RLE8 runs adding up past the row", small_rle(8, {3, 1, 2, 1, 0, 0, 0, 1})},
      {"RLE8 absolute run past its row", small_rle(8, {0, 5, 1, 2, 3, 4, 5, 0, 0, 1})},
      {"RLE8 delta past the row's end", small_rle(8, {0, 2, 5, 0, 0, 1})},
      {"RLE8 delta below the last row", small_rle(8, {0, 2, 0, 2, 0, 1})},
      {"RLE8 without an end", small_rle(8, {4, 1, 0, 0, 4, 2})},
      {"RLE8 cut in a run", small_rle(8, {4, 1, 0, 0, 4})},
      {"RLE8 cut in an absolute run", small_rle(8, {0, 4, 1, 2})},
      {"RLE8 cut in a delta", small_rle(8, {0, 2, 1})},
      {"RLE8 from a real encoder, cut short", without_last(rle8, 10)},
      {"RLE4 run past its row", small_rle(4, {5, 0x12, 0, 0, 0, 1})},
      {"RLE4 absolute run past its row", small_rle(4, {0, 5, 0x12, 0x34, 0x50, 0, 0, 1})},
      {"RLE4 delta below the last row", small_rle(4, {0, 2, 0, 3, 0, 1})},
      {"RLE4 without an end", small_rle(4, {4, 0x12, 0, 0, 4, 0x34})},
      {"RLE4 cut in an absolute run", small_rle(4, {0, 5, 0x12, 0x34})},
      {"RLE4 from a real encoder, cut short", without_last(rle4, 6)},
      /* header fields that Allegro does not support */
      {"V4 header (108 bytes)", v4},
      {"OS/2 2.x header (64 bytes)", with_le32(plain8, INFO_SIZE_FIELD, 64)},
      {"2 bits per pixel", with_le16(plain8, BITS_FIELD, 2)},
      {"OS/2 at 16 bits", with_le16(os2, 24, 16)},
      {"JPEG compression", with_le32(plain8, COMPRESSION_FIELD, 4)},
      {"RLE8 at 4 bits", with_le16(rle8, BITS_FIELD, 4)},
      {"RLE4 at 8 bits", with_le16(rle4, BITS_FIELD, 8)},
      {"bit fields at 24 bits", with_le16(fields, BITS_FIELD, 24)},
      {"bit fields 4-4-4", with_le32(with_le32(with_le32(fields, 54, 0xF00), 58, 0xF0), 62, 0xF)},
      {"bit fields with another green", with_le32(fields, 58, 0x03E0)},
      {"8-8-8 bit fields at 16 bits",
       with_le32(with_le32(with_le32(fields, 54, 0xFF0000), 58, 0xFF00), 62, 0xFF)},
      {"bit-field data after a gap", fields_gap},
      {"no BM signature", with_le16(plain8, 0, 0x4D41)},
      {"empty file", {}},
      {"header cut short", BYTES(plain8.begin(), plain8.begin() + 30)},
      {"bit-field masks cut short", BYTES(fields.begin(), fields.begin() + 60)},
   };
}

/* Each malformed case is refused for the one thing changed in it. */
TEST_F(BmpCheckTest, FilesTheMalformedCasesChangeAreAccepted)
{
   const BASE_FILES base = base_files();
   const struct {
      const char *name;
      const BYTES &file;
   } cases[] = {
      {"plain8", base.plain8},
      {"plain24", base.plain24},
      {"rle8", base.rle8},
      {"rle4", base.rle4},
      {"fields", base.fields},
      {"os2", base.os2},
      {"small_rle8", base.small_rle8},
      {"small_rle4", base.small_rle4},
      {"plain16", base.plain16},
      {"plain32", base.plain32},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      write_bytes(path("base.bmp"), c.file);
      EXPECT_EQ(bmp_file_is_safe(path("base.bmp").c_str()), 1);
   }
}

TEST_F(BmpCheckTest, MalformedFilesAreRefused)
{
   for (const auto &c : malformed_cases()) {
      SCOPED_TRACE(c.name);
      write_bytes(path("bad.bmp"), c.file);
      EXPECT_EQ(bmp_file_is_safe(path("bad.bmp").c_str()), 0);
   }
}

/* The check names what only Allegro's reader lacks, which the rewriting gives. */
TEST_F(BmpCheckTest, RefusalsNameWhatAllegroDoesNotRead)
{
   const BYTES plain = windows_bmp(4, 2, 8, BMP_RGB, grey_bmp_palette(4), BYTES(8, 1));
   BYTES v5 = plain;
   set_le32(&v5, 14, 124);
   const struct {
      const char *name;
      BYTES file;
      const char *reason;
   } cases[] = {
      {"top-down", windows_bmp(4, -2, 8, BMP_RGB, grey_bmp_palette(4), BYTES(8, 1)),
       "top-down BMP is not read by Allegro"},
      {"V5 header", v5, "BMP header of 124 bytes is not read by Allegro"},
      {"compression 5", windows_bmp(4, 2, 8, 5, grey_bmp_palette(4), BYTES(8, 1)),
       "BMP compression 5 is not read by Allegro"},
      {"bit fields 4-4-4",
       windows_bmp(4, 2, 16, BMP_BITFIELDS, {}, BYTES(16, 1), {0xF00, 0xF0, 0xF}),
       "BMP with bit fields F00-F0-F at 16 bits is not read by Allegro"},
      {"RLE8 cut short", without_last(base_files().rle8, 4), "ends in row"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      REASON reason;
      clear_reason(&reason);
      EXPECT_EQ(bmp_data_is_safe(c.file.data(), c.file.size(), &reason), 0);
      EXPECT_EQ(reason.level, REASON_REFUSED);
      EXPECT_NE(std::string(reason.text).find(c.reason), std::string::npos) << reason.text;
   }
}

TEST_F(BmpCheckTest, RleImagesUpToTheReadersLimitAreAccepted)
{
   const struct {
      int32_t w, h;
      int safe;
   } cases[] = {
      {8192, 8192, 1},  /* the readers' pixel limit, row pointers and all */
      {8192, 8193, 0},  /* one row more than the limit */
      {4096, 16384, 0}, /* the same pixels, with twice the row pointers */
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
      write_bytes(path("rle.bmp"), rle_end_only(c.w, c.h));
      EXPECT_EQ(bmp_file_is_safe(path("rle.bmp").c_str()), c.safe);
   }
}

/* The row of an ImageMagick RLE8 file of a width that is not a multiple of 4
   holds up to three pixels more than the width: Allegro writes them past its
   bitmap, so the check refuses them as they are (the rewriting decodes them,
   bmp_layouts_test). netpbm refuses these files too. */
TEST_F(BmpCheckTest, ImageMagickRle8RowsLongerThanTheWidthAreRefused)
{
   for (int w : {13, 14, 15}) {
      SCOPED_TRACE(w);
      const std::string file =
         make_with_tool("im.bmp", pattern_picture(w, 6, 200),
                        "convert {in} -type Palette -compress RLE bmp3:{out}");
      EXPECT_EQ(bmp_file_is_safe(file.c_str()), 0);
      TEST_IMAGE ignored;
      EXPECT_FALSE(decode_with_netpbm("bmptopnm", file, &ignored));
   }
}

TEST_F(BmpCheckTest, ImageMagickV5HeadersAreRefusedAsAllegroRefusesThem)
{
   const std::string file =
      make_with_tool("v5.bmp", pattern_picture(13, 7, 0), "convert {in} -type TrueColor bmp:{out}");
   EXPECT_EQ(bmp_file_is_safe(file.c_str()), 0);
   PALETTE pal;
   EXPECT_EQ(load_with_allegro(file, 0, TRUECOLOUR_DEPTH, pal), nullptr);
}

/* The viewer's save commands write with Allegro: what it writes, at the
   program's 8 bits and at 24, is accepted and reads back as it was. */
TEST_F(BmpCheckTest, FilesAllegroWritesAreAccepted)
{
   expect_allegro_files_accepted(path("saved.bmp"), 0);
}

TEST_F(BmpCheckTest, MissingFileIsRefused)
{
   EXPECT_EQ(bmp_file_is_safe(path("none.bmp").c_str()), 0);
}

/* The viewer's load path gives Allegro only what the check accepts. */
TEST_F(BmpCheckTest, LoadScreenshotReadsOnlyAcceptedFiles)
{
   const INDICES pic = index_pattern(13, 7, 16);
   const BYTES good = windows_bmp(13, 7, 8, BMP_RLE8, colour_palette(16), rle_encode(pic, 8));
   write_bytes(path("good.bmp"), good);
   write_bytes(path("bad.bmp"), small_rle(8, {0, 2, 0, 2, 0, 1}));
   set_color_depth(PALETTE_DEPTH);
   PALETTE pal;
   BITMAP *bmp = load_screenshot(path("good.bmp").c_str(), pal);
   ASSERT_NE(bmp, nullptr);
   EXPECT_EQ(bmp->w, 13);
   destroy_bitmap(bmp);
   EXPECT_EQ(load_screenshot(path("bad.bmp").c_str(), pal), nullptr);
}

/* Today's headers: the same pixels under a V4 (108-byte) or V5 (124-byte)
 * header, with the masks of bit fields inside it and colour-space fields, or
 * with the rows stored top-down under a negative height. */
const uint32_t V4_INFO_SIZE = 108, V5_INFO_SIZE = 124;
const uint32_t LCS_SRGB = 0x73524742; /* "sRGB" */

enum BMP_FORM { V4_HEADER, V5_HEADER, TOP_DOWN, V5_TOP_DOWN };

/* rows_top_down:
 *  The rows of an uncompressed 40-byte file in the other order, under a
 *  negative height.
 */
BYTES rows_top_down(BYTES file)
{
   const int32_t w = static_cast<int32_t>(get_le32_of(file, WIDTH_FIELD));
   const int32_t h = static_cast<int32_t>(get_le32_of(file, HEIGHT_FIELD));
   const size_t row_bytes = (size_t(w) * get_le16_of(file, BITS_FIELD) + 31) / 32 * 4;
   const size_t offset = get_le32_of(file, OFFSET_FIELD);
   BYTES out(file.begin(), file.begin() + long(offset));
   for (int32_t y = h - 1; y >= 0; y--) {
      const auto row = file.begin() + long(offset + y * row_bytes);
      out.insert(out.end(), row, row + long(row_bytes));
   }
   set_le32(&out, HEIGHT_FIELD, static_cast<uint32_t>(-h));
   return out;
}

/* modern_header:
 *  A 40-byte file under a V4 or V5 header: the masks (those after the
 *  header, for bit fields) move into it, with an alpha mask of 0, the sRGB
 *  colour space and, for V5, a rendering intent.
 */
BYTES modern_header(const BYTES &file, uint32_t info_size)
{
   const bool fields = get_le32_of(file, COMPRESSION_FIELD) == BMP_BITFIELDS;
   const size_t old_end = 14 + 40 + (fields ? 12 : 0);
   BYTES extra;
   for (int i = 0; i < 3; i++)
      put_le32(&extra, fields ? get_le32_of(file, 14 + 40 + 4 * size_t(i)) : 0);
   put_le32(&extra, 0);
   put_le32(&extra, LCS_SRGB);
   extra.resize(info_size - 40, 0);
   if (info_size == V5_INFO_SIZE)
      set_le32(&extra, 108 - 40, 4); /* LCS_GM_IMAGES */
   BYTES out(file.begin(), file.begin() + 14 + 40);
   out.insert(out.end(), extra.begin(), extra.end());
   out.insert(out.end(), file.begin() + long(old_end), file.end());
   set_le32(&out, INFO_SIZE_FIELD, info_size);
   set_le32(&out, OFFSET_FIELD,
            get_le32_of(file, OFFSET_FIELD) - uint32_t(old_end) + 14 + info_size);
   set_le32(&out, 2, static_cast<uint32_t>(out.size()));
   return out;
}

BYTES in_form(const BYTES &file, BMP_FORM form)
{
   switch (form) {
   case V4_HEADER:
      return modern_header(file, V4_INFO_SIZE);
   case V5_HEADER:
      return modern_header(file, V5_INFO_SIZE);
   case TOP_DOWN:
      return rows_top_down(file);
   case V5_TOP_DOWN:
      return modern_header(rows_top_down(file), V5_INFO_SIZE);
   }
   return file;
}

const char *form_name(BMP_FORM form)
{
   const char *names[] = {"V4", "V5", "top-down", "V5 top-down"};
   return names[form];
}

class TodaysBmpTest : public BmpCheckTest {
 protected:
   /* The viewer's reader at a depth; NULL (with the reason) when it
      refuses. */
   BITMAP *load_checked(const std::string &file, int depth, RGB *pal, REASON *reason = nullptr)
   {
      set_color_depth(depth);
      BITMAP *bmp = load_checked_bmp(file.c_str(), pal, reason);
      set_color_depth(PALETTE_DEPTH);
      return bmp;
   }

   /* Shown by the viewer's reader as bmptopnm decodes it (palette files at
      6 bits, truecolour at 32 bits exactly, or in the 5 bits of 16-bit
      files), and at 8 bits exactly as Allegro reduces the 40-byte bottom-up
      file of the same pixels. */
   void expect_shown_as(const std::string &file, const std::string &plain_file, int bits)
   {
      const bool truecolour = bits != PALETTE_BITS;
      TEST_IMAGE reference;
      ASSERT_TRUE(decode_with_netpbm("bmptopnm", file, &reference)) << file;
      PALETTE pal, plain_pal;
      BITMAP *bmp = load_checked(file, truecolour ? TRUECOLOUR_DEPTH : PALETTE_DEPTH, pal);
      ASSERT_NE(bmp, nullptr);
      EXPECT_EQ(count_differences(bmp, pal, reference, bits), 0);
      destroy_bitmap(bmp);
      /* Allegro leaves the entries beyond the file's colours as they were. */
      memset(pal, 0, sizeof pal);
      memset(plain_pal, 0, sizeof plain_pal);
      bmp = load_checked(file, PALETTE_DEPTH, pal);
      BITMAP *plain = load_with_allegro(plain_file, 0, PALETTE_DEPTH, plain_pal);
      set_color_depth(PALETTE_DEPTH);
      ASSERT_NE(bmp, nullptr);
      ASSERT_NE(plain, nullptr);
      EXPECT_EQ(count_pixel_differences(bmp, plain), 0);
      EXPECT_EQ(count_palette_differences(pal, plain_pal), 0);
      destroy_bitmap(bmp);
      destroy_bitmap(plain);
   }
};

/* Every kind of 40-byte file that Allegro reads, under each of today's
   forms (top-down only where the rows are uncompressed, as the format has
   it). The 5-6-5 file, which netpbm decodes as 5-5-5, is only compared with
   Allegro's reading of the 40-byte file. */
TEST_F(TodaysBmpTest, OwnFilesInTodaysFormsAreShownAsNetpbmDecodesThem)
{
   const INDICES pic16 = index_pattern(13, 7, 16), pic200 = index_pattern(21, 6, 200);
   const struct {
      const char *name;
      BYTES file;
      int bits;
      bool compressed;
   } cases[] = {
      {"1bit",
       windows_bmp(13, 7, 1, BMP_RGB, colour_palette(2), packed_rows(index_pattern(13, 7, 2), 1)),
       PALETTE_BITS, false},
      {"4bit", windows_bmp(13, 7, 4, BMP_RGB, colour_palette(16), packed_rows(pic16, 4)),
       PALETTE_BITS, false},
      {"8bit", windows_bmp(21, 6, 8, BMP_RGB, grey_bmp_palette(200), packed_rows(pic200, 8)),
       PALETTE_BITS, false},
      {"rle8", windows_bmp(13, 7, 8, BMP_RLE8, colour_palette(16), rle_encode(pic16, 8)),
       PALETTE_BITS, true},
      {"rle4", windows_bmp(13, 7, 4, BMP_RLE4, colour_palette(16), rle_encode(pic16, 4)),
       PALETTE_BITS, true},
      {"rgb24", windows_bmp(11, 6, 24, BMP_RGB, {}, truecolour_rows(11, 6, 3, rgb888)), FULL_BITS,
       false},
      {"rgb32", windows_bmp(7, 5, 32, BMP_RGB, {}, truecolour_rows(7, 5, 4, rgb888)), FULL_BITS,
       false},
      {"bitfields32",
       windows_bmp(7, 5, 32, BMP_BITFIELDS, {}, truecolour_rows(7, 5, 4, rgb888),
                   {0xFF0000, 0x00FF00, 0x0000FF}),
       FULL_BITS, false},
      {"bitfields555",
       windows_bmp(9, 5, 16, BMP_BITFIELDS, {}, truecolour_rows(9, 5, 2, rgb555),
                   {0x7C00, 0x03E0, 0x001F}),
       HIGHCOLOUR_BITS, false},
   };
   for (const auto &c : cases) {
      for (BMP_FORM form : {V4_HEADER, V5_HEADER, TOP_DOWN, V5_TOP_DOWN}) {
         if (c.compressed && (form == TOP_DOWN || form == V5_TOP_DOWN))
            continue;
         SCOPED_TRACE(std::string(c.name) + " " + form_name(form));
         write_bytes(path("plain.bmp"), c.file);
         write_bytes(path("today.bmp"), in_form(c.file, form));
         ASSERT_EQ(bmp_file_is_safe(path("today.bmp").c_str()), 0)
            << "Allegro cannot read the file as it is";
         expect_shown_as(path("today.bmp"), path("plain.bmp"), c.bits);
      }
   }
   const BYTES fields565 = windows_bmp(9, 5, 16, BMP_BITFIELDS, {},
                                       truecolour_rows(9, 5, 2, rgb565), {0xF800, 0x07E0, 0x001F});
   write_bytes(path("plain.bmp"), fields565);
   for (BMP_FORM form : {V4_HEADER, V5_HEADER, TOP_DOWN, V5_TOP_DOWN}) {
      SCOPED_TRACE(std::string("bitfields565 ") + form_name(form));
      write_bytes(path("today.bmp"), in_form(fields565, form));
      PALETTE pal, plain_pal;
      BITMAP *bmp = load_checked(path("today.bmp"), TRUECOLOUR_DEPTH, pal);
      BITMAP *plain = load_with_allegro(path("plain.bmp"), 0, TRUECOLOUR_DEPTH, plain_pal);
      set_color_depth(PALETTE_DEPTH);
      ASSERT_NE(bmp, nullptr);
      ASSERT_NE(plain, nullptr);
      EXPECT_EQ(count_pixel_differences(bmp, plain), 0);
      destroy_bitmap(bmp);
      destroy_bitmap(plain);
   }
}

/* ImageMagick's default BMP output has a V5 header; its bmp3 output is the
   40-byte form of the same pixels. */
TEST_F(TodaysBmpTest, ImageMagickV5FilesAreShownAsNetpbmDecodesThem)
{
   const struct {
      const char *name;
      int w, h, colours;
      const char *options;
      bool truecolour;
   } cases[] = {
      {"4bit", 13, 7, 16, "-type Palette -compress None", false},
      {"8bit", 13, 7, 200, "-type Palette -compress None", false},
      {"rle8", 16, 6, 200, "-type Palette -compress RLE", false},
      {"24bit", 11, 6, 0, "-type TrueColor", true},
      {"32bit with alpha", 7, 5, 0, "-type TrueColorAlpha", true},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      const TEST_IMAGE picture = pattern_picture(c.w, c.h, c.colours);
      const std::string v5 =
         make_with_tool("v5.bmp", picture, std::string("convert {in} ") + c.options + " bmp:{out}");
      const std::string plain = make_with_tool(
         "v3.bmp", picture, std::string("convert {in} ") + c.options + " bmp3:{out}");
      const BYTES bytes = read_bytes(v5);
      ASSERT_EQ(get_le32_of(bytes, INFO_SIZE_FIELD), V5_INFO_SIZE);
      if (c.colours == 0 && get_le16_of(bytes, BITS_FIELD) == 32) {
         /* bmp3 writes no alpha: its 32-bit file is the plain form here. */
         BYTES as_plain(bytes.begin(), bytes.begin() + 14 + 40);
         put_le32(&as_plain, get_le32_of(bytes, 54));
         put_le32(&as_plain, get_le32_of(bytes, 58));
         put_le32(&as_plain, get_le32_of(bytes, 62));
         as_plain.insert(as_plain.end(), bytes.begin() + long(get_le32_of(bytes, OFFSET_FIELD)),
                         bytes.end());
         set_le32(&as_plain, INFO_SIZE_FIELD, 40);
         set_le32(&as_plain, OFFSET_FIELD, 14 + 40 + 12);
         write_bytes(plain, as_plain);
      }
      expect_shown_as(v5, plain, c.truecolour ? FULL_BITS : PALETTE_BITS);
   }
}

/* Files of today's forms that cannot be turned into one Allegro reads
   safely are refused, as any other malformed file. */
TEST_F(TodaysBmpTest, MalformedFilesOfTodaysFormsAreRefused)
{
   const INDICES pic16 = index_pattern(13, 7, 16);
   const BYTES plain8 = windows_bmp(13, 7, 8, BMP_RGB, colour_palette(16), packed_rows(pic16, 8));
   const BYTES rle8 = windows_bmp(13, 7, 8, BMP_RLE8, colour_palette(16), rle_encode(pic16, 8));
   const BYTES fields = windows_bmp(9, 5, 16, BMP_BITFIELDS, {}, truecolour_rows(9, 5, 2, rgb555),
                                    {0x7C00, 0x03E0, 0x001F});
   const BYTES v5 = in_form(plain8, V5_HEADER);
   const struct {
      const char *name;
      BYTES file;
   } cases[] = {
      {"top-down RLE8", with_le32(rle8, HEIGHT_FIELD, static_cast<uint32_t>(-7))},
      {"V5 top-down RLE8",
       with_le32(in_form(rle8, V5_HEADER), HEIGHT_FIELD, static_cast<uint32_t>(-7))},
      {"top-down, a row short", without_last(in_form(plain8, TOP_DOWN), 16)},
      {"V5 top-down, a byte short", without_last(in_form(plain8, V5_TOP_DOWN), 1)},
      {"V5, a byte short", without_last(v5, 1)},
      {"V5 cut in its header", without_last(v5, v5.size() - 100)},
      {"V5 offset inside the header", with_le32(v5, OFFSET_FIELD, 14 + 60)},
      {"V5 offset past the end", with_le32(v5, OFFSET_FIELD, uint32_t(v5.size()) + 1)},
      {"V5 bit fields that overlap",
       with_le32(with_le32(with_le32(in_form(fields, V5_HEADER), 54, 0xF00), 58, 0xFF0), 62, 0xF)},
      {"V5 width 0", with_le32(v5, WIDTH_FIELD, 0)},
      {"V5 top-down of 40000 x 40000",
       with_le32(with_le32(v5, WIDTH_FIELD, 40000), HEIGHT_FIELD, static_cast<uint32_t>(-40000))},
      {"V5 RLE of 16384 x 16384",
       with_le32(with_le32(in_form(rle8, V5_HEADER), WIDTH_FIELD, 16384), HEIGHT_FIELD, 16384)},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      write_bytes(path("bad.bmp"), c.file);
      PALETTE pal;
      EXPECT_EQ(load_checked(path("bad.bmp"), PALETTE_DEPTH, pal), nullptr);
   }
}

/* The file is read once: through a pipe, which gives its bytes to the
   first reader only, the image still loads. A reader that opened the file
   again would wait for a writer that never comes, and the alarm ends it. */
TEST_F(TodaysBmpTest, TheFileIsReadOnce)
{
   for (bool pcx : {false, true}) {
      SCOPED_TRACE(pcx ? "PCX" : "BMP");
      const INDICES pic16 = index_pattern(13, 7, 16);
      const BYTES bmp_bytes = in_form(
         windows_bmp(13, 7, 8, BMP_RGB, colour_palette(16), packed_rows(pic16, 8)), V5_HEADER);
      BITMAP *saved = pattern_bitmap(PALETTE_DEPTH, 13, 7);
      PALETTE saved_pal;
      pattern_palette(saved_pal);
      ASSERT_EQ(save_pcx(path("p.pcx").c_str(), saved, saved_pal), 0);
      destroy_bitmap(saved);
      const BYTES bytes = pcx ? read_bytes(path("p.pcx")) : bmp_bytes;
      const std::string fifo = path("pipe");
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      const pid_t writer = fork();
      if (writer == 0) {
         FILE *f = fopen(fifo.c_str(), "wb");
         const bool written = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
         if (f)
            fclose(f);
         _exit(written ? 0 : 1);
      }
      const pid_t reader = fork();
      if (reader == 0) {
         alarm(10);
         PALETTE pal;
         BITMAP *bmp = pcx ? load_checked_pcx(fifo.c_str(), pal, nullptr)
                           : load_checked_bmp(fifo.c_str(), pal, nullptr);
         _exit(bmp && bmp->w == 13 && bmp->h == 7 ? 0 : 1);
      }
      int reader_status = 0, writer_status = 0;
      ASSERT_EQ(waitpid(reader, &reader_status, 0), reader);
      ASSERT_EQ(waitpid(writer, &writer_status, 0), writer);
      EXPECT_TRUE(WIFEXITED(reader_status) && WEXITSTATUS(reader_status) == 0) << reader_status;
      unlink(fifo.c_str());
   }
}

/* Files larger than the largest image the check lets through could need
   are refused before they are read. */
TEST_F(TodaysBmpTest, FilesLargerThanAnyAllowedImageAreRefusedUnread)
{
   const INDICES pic16 = index_pattern(13, 7, 16);
   BYTES file = windows_bmp(13, 7, 8, BMP_RGB, colour_palette(16), packed_rows(pic16, 8));
   write_bytes(path("big.bmp"), file);
   ASSERT_EQ(truncate(path("big.bmp").c_str(), LARGEST_BMP_FILE + 1), 0);
   PALETTE pal;
   EXPECT_EQ(load_checked(path("big.bmp"), PALETTE_DEPTH, pal), nullptr);
   EXPECT_EQ(bmp_file_is_safe(path("big.bmp").c_str()), 0);
   ASSERT_EQ(truncate(path("big.bmp").c_str(), LARGEST_BMP_FILE), 0);
   EXPECT_EQ(bmp_file_is_safe(path("big.bmp").c_str()), 1) << "trailing zeros change nothing";
}

} // namespace
