/* Every BMP layout that Allegro's reader does not take as it is: each file,
 * written here where no tool writes it and by ImageMagick and libjpeg's and
 * netpbm's tools where they do, loads through load_checked_bmp at 24 bits
 * as its oracle decodes it (ImageMagick or djpeg where they read the file,
 * the known pixels written here where not); malformed variants of each
 * layout are refused with a reason. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bmp_pcx_fixtures.h"
#include "formats_internal.h"

namespace {

// Allegro's colour depth is global state that outlives one load, so the code here that sets
// TRUE_DEPTH sets PALETTE_DEPTH again afterwards.
const int TRUE_DEPTH = 24, PALETTE_DEPTH = 8;
// How many of the top bits of each channel have to agree. A palette in Allegro holds 6 bits a
// channel, so pictures that come through one are compared in 6.
const int EXACT = 8, PALETTE_BITS = 6;
// The number alone does not name the coding. In these files 4 means RLE24 when the bit count is 24
// and a JPEG when it is 0, and 3 means Huffman 1D rather than bit fields in an OS/2 header at 1
// bit.
const uint32_t RGB = 0, RLE8 = 1, BITFIELDS = 3, COMPRESSION_4 = 4, PNG = 5, ALPHABITFIELDS = 6;
// Byte positions from the start of the file, not of the info header. The file header takes 14
// bytes, so the compression, at byte 16 of the info header, stands at 14 + 16 = 30.
const size_t OFFSET_FIELD = 10, INFO_SIZE_FIELD = 14, COMPRESSION_FIELD = 30;

/* What a file holds besides its pixels. */
struct LAYOUT {
   uint32_t info_size;
   // A negative h marks a top-down file. any_bmp writes it as it is and does not turn the rows, so
   // the caller has to supply them top row first.
   int32_t w, h;
   // 0 for a JPEG or PNG inside, which carries its own depth.
   int bits;
   uint32_t compression;
   std::vector<uint32_t> masks; /* inside a header of 52 bytes or more, else after it */
   BYTES colours;               /* 4 bytes an entry */
};

/* any_bmp:
 *  The file of a layout: the header cut or padded to its size (an OS/2 2.x
 *  header cut short keeps what fits), the masks, the colours, the pixels.
 */
BYTES any_bmp(const LAYOUT &l, const BYTES &pixels)
{
   // The 40-byte header is built in full whatever the layout, and only resized once the masks are
   // in.
   BYTES info;
   put_le32(&info, l.info_size);
   put_le32(&info, static_cast<uint32_t>(l.w));
   put_le32(&info, static_cast<uint32_t>(l.h));
   put_le16(&info, 1);
   put_le16(&info, l.bits);
   put_le32(&info, l.compression);
   put_le32(&info, static_cast<uint32_t>(pixels.size()));
   put_le32(&info, 2835);
   put_le32(&info, 2835);
   // The count of entries comes from the table's own length, 0 where there is none.
   put_le32(&info, static_cast<uint32_t>(l.colours.size() / 4));
   put_le32(&info, 0);
   BYTES after;
   // In a header of 52 bytes or more the masks continue at its byte 40. For a shorter one they go
   // in a block of their own, since the resize below would cut them off.
   for (uint32_t m : l.masks)
      put_le32(l.info_size >= 52 ? &info : &after, m);
   // This has to follow the masks. A size of 16 keeps the size, width, height, planes and bit
   // count (4 + 4 + 4 + 2 + 2) and drops the compression and all that follows; a size of 124 gains
   // zeros at the end.
   info.resize(l.info_size, 0);
   // Where the pixels start. For a 40-byte header with three masks and 256 colours that is 14 + 40
   // + 12 + 1024 = 1090.
   const uint32_t offset = 14 + l.info_size + after.size() + l.colours.size();
   BYTES file = {'B', 'M'};
   put_le32(&file, offset + pixels.size());
   put_le32(&file, 0);
   put_le32(&file, offset);
   // The order has to match the sum in offset, with the pixels last.
   const std::vector<const BYTES *> parts = {&info, &after, &l.colours, &pixels};
   for (const BYTES *part : parts)
      file.insert(file.end(), part->begin(), part->end());
   return file;
}

/* Rows of pixels of `bits` from a function of x and y, bottom row first,
   each padded to 4 bytes; pixels of fewer than 8 bits packed from the top. */
BYTES pixel_rows(int w, int h, int bits, const std::function<uint64_t(int, int)> &pixel)
{
   // The callback is asked for the bottom row first, so one that fills a picture as it goes has to
   // place samples by x and y, not append them.
   BYTES out;
   for (int y = h - 1; y >= 0; y--) {
      BYTES row;
      // Bits gather in acc until a byte is full. The width has to divide 8 (1, 2 or 4), because
      // the byte is written when filled is exactly 8. Four 2-bit pixels 1, 2, 3, 0 give 01 10 11
      // 00, the byte 0x6C.
      int acc = 0, filled = 0;
      for (int x = 0; x < w; x++) {
         const uint64_t v = pixel(x, y);
         if (bits < 8) {
            acc = acc << bits | static_cast<int>(v);
            filled += bits;
            if (filled == 8) {
               row.push_back(static_cast<unsigned char>(acc));
               acc = filled = 0;
            }
            continue;
         }
         // Whole bytes go out lowest first, the little-endian order of BMP pixels.
         for (int i = 0; i < bits / 8; i++)
            row.push_back(static_cast<unsigned char>(v >> (8 * i)));
      }
      // The last, partly filled byte is moved up so that its pixels sit in the high bits: a lone
      // 2-bit pixel of value 3 becomes 3 << 6 = 0xC0.
      if (filled)
         row.push_back(static_cast<unsigned char>(acc << (8 - filled)));
      // Rounds the row up to a multiple of 4 with zero bytes: 11 pixels of 16 bits take 22 bytes
      // and become 24, and a row of 24 stays as it is.
      row.resize((row.size() + 3) / 4 * 4);
      out.insert(out.end(), row.begin(), row.end());
   }
   return out;
}

// The position of the lowest set bit, 5 for 0x07E0. The test of mask itself ends the loop at once
// for a mask of 0, which would otherwise shift on without finding a bit.
int shift_of(uint32_t mask)
{
   int s = 0;
   while (mask && !(mask >> s & 1))
      s++;
   return s;
}

// The largest value a channel holds, given that its mask is one run of bits: 0x07E0 >> 5 = 63. A
// mask of 0 gives 0.
uint32_t max_of(uint32_t mask)
{
   return mask >> shift_of(mask);
}

/* A channel value of every size from 0 to its largest, both included. */
uint32_t channel_value(uint32_t max, int x, int y, int channel)
{
   // The step max / 5 + 1 spreads small coordinates over the range, and the remainder keeps the
   // value inside the mask. With max 31 the step is 7, so x 2, y 1, channel 0 gives (6 + 7) * 7 =
   // 91, and 91 % 32 = 27.
   return static_cast<uint32_t>((x * (channel + 3) + y * (7 - channel)) * (max / 5 + 1)) %
          (max + 1);
}

/* A bit-field picture and the 8-bit colours it stands for. */
struct FIELD_PICTURE {
   BYTES pixels;
   TEST_IMAGE picture;
};

// Builds the pixels and their expected colours in one pass from the same values, so the two cannot
// drift apart. The masks come in the order red, green, blue and, if there is a fourth, alpha.
FIELD_PICTURE field_picture(int w, int h, int bits, const std::vector<uint32_t> &masks)
{
   FIELD_PICTURE out;
   out.picture.w = w;
   out.picture.h = h;
   out.picture.channels = 3;
   // Sized before pixel_rows runs, as the callback writes samples by index and starts with the
   // bottom row.
   out.picture.samples.resize(static_cast<size_t>(w) * h * 3);
   out.pixels = pixel_rows(w, h, bits, [&](int x, int y) {
      uint64_t p = 0;
      for (size_t c = 0; c < masks.size(); c++) {
         const uint32_t v = channel_value(max_of(masks[c]), x, y, static_cast<int>(c));
         p |= static_cast<uint64_t>(v) << shift_of(masks[c]);
         // Alpha goes into the pixel but not into the expected picture, so a reader that lets it
         // change the colours fails the comparison. The others are scaled to 8 bits and rounded:
         // 27 of 31 becomes 222.
         if (c < 3)
            out.picture.samples[(static_cast<size_t>(y) * w + x) * 3 + c] =
               static_cast<unsigned char>(std::lround(v * 255.0 / max_of(masks[c])));
      }
      return p;
   });
   return out;
}

/* A palette picture of `colours` entries, its rows of indices, and what it
   shows. */
struct INDEX_PICTURE {
   BYTES colours;
   std::vector<int> indices; /* top row first */
   TEST_IMAGE picture;
};

INDEX_PICTURE index_picture(int w, int h, int colours)
{
   INDEX_PICTURE out;
   // Entries are stored blue, green, red, 0 as in the file; entry 1 is 50, 190, 85, 0. The blue
   // values wrap at 256 but stay distinct for the 4 and 16 entries used here, so a wrong index
   // shows as a wrong colour.
   for (int i = 0; i < colours; i++)
      out.colours.insert(out.colours.end(), {static_cast<unsigned char>(i * 40 + 10),
                                             static_cast<unsigned char>(250 - i * 60 % 250),
                                             static_cast<unsigned char>(i * 85 % 256), 0});
   out.picture.w = w;
   out.picture.h = h;
   out.picture.channels = 3;
   for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
         // The product term makes rows differ by more than a shift, and the remainder keeps the
         // index inside the table. At x 4, y 3 the sum is 4 + 6 + 4 = 14, which is entry 14 of 16
         // or entry 2 of 4.
         const int i = (x + 2 * y + x * y / 3) % colours;
         out.indices.push_back(i);
         // Turns the table's blue, green, red into the red, green, blue of the samples.
         out.picture.samples.insert(
            out.picture.samples.end(),
            {out.colours[4 * i + 2], out.colours[4 * i + 1], out.colours[4 * i]});
      }
   }
   return out;
}

// The indices are kept top row first and pixel_rows does the turning. The bit width has to hold
// the largest index, since a larger one would spill into its neighbour.
BYTES index_rows(const INDEX_PICTURE &p, int bits)
{
   return pixel_rows(p.picture.w, p.picture.h, bits, [&](int x, int y) {
      return p.indices[static_cast<size_t>(y) * p.picture.w + x];
   });
}

/* OS/2's RLE24: each row as runs of equal pixels and absolute runs of the
   others, an end of line after each and an end of bitmap at the end. */
BYTES rle24_stream(const TEST_IMAGE &p)
{
   BYTES out;
   for (int y = p.h - 1; y >= 0; y--) {
      // Gives a pixel in the stream's order, blue, green, red, from samples kept as red, green,
      // blue.
      auto pixel = [&](int x) {
         const unsigned char *s = &p.samples[(static_cast<size_t>(y) * p.w + x) * 3];
         return BYTES{s[2], s[1], s[0]};
      };
      int x = 0;
      while (x < p.w) {
         // The run is not limited to 255, the most its count byte can hold, so the picture may not
         // be wider than that; the ones here are 10 wide.
         int n = 1;
         while (x + n < p.w && pixel(x + n) == pixel(x))
            n++;
         // After a zero byte the values 0, 1 and 2 are codes (end of line, end of bitmap, delta),
         // so an absolute run needs at least 3 pixels. With one or two left in the row, even a
         // single pixel is therefore written as a run of 1.
         if (n >= 2 || p.w - x < 3) {
            out.push_back(static_cast<unsigned char>(n));
            const BYTES v = pixel(x);
            out.insert(out.end(), v.begin(), v.end());
         } else {
            n = std::min(3, p.w - x);
            out.insert(out.end(), {0, static_cast<unsigned char>(n)});
            for (int i = 0; i < n; i++) {
               const BYTES v = pixel(x + i);
               out.insert(out.end(), v.begin(), v.end());
            }
            // Absolute runs are padded to an even length: 3 pixels take 9 bytes and get a tenth.
            if (n * 3 % 2)
               out.push_back(0);
         }
         x += n;
      }
      out.insert(out.end(), {0, 0});
   }
   // Turns the 0, 0 after the last row into 0, 1, the end of bitmap. This relies on the picture
   // having at least one row.
   out.back() = 1;
   return out;
}

/* 64-bit pixels: signed 2.13 linear values of blue, green, red and alpha,
   and their sRGB, computed here from the standard's own formula. */
int16_t wide_value(int x, int y, int channel)
{
   // -500 and 12000 lie outside 0 to 1.0, so the clamping of a reader is tested at both ends.
   static const int16_t values[] = {0, 8192, 4096, 1024, -500, 12000, 100, 6000, 30, 2000};
   return values[(x + 3 * y + 4 * channel) % 10];
}

unsigned char srgb_of(int16_t v)
{
   // 8192 stands for 1.0, as 13 bits are the fraction. Values outside the range are clamped before
   // the curve, so -500 gives 0 and 12000 gives 255; 4096, or 0.5, gives 188.
   const double l = std::min(1.0, std::max(0.0, v / 8192.0));
   const double s = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
   return static_cast<unsigned char>(std::lround(s * 255));
}

/* One case: a file and the picture it must show, in its top bits. */
struct LAYOUT_CASE {
   std::string name;
   BYTES file;
   TEST_IMAGE picture;
   int significant_bits;
};

class BmpLayoutsTest : public ScratchTest {
 protected:
   /* The picture a tool gives of a file, through PPM. */
   TEST_IMAGE decoded_by(const std::vector<std::string> &command, const std::string &out)
   {
      TEST_IMAGE picture;
      // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros need a function that returns
      // void. After a failure here the caller goes on with whatever picture there is.
      EXPECT_EQ(run_tool(command, "", out), 0);
      EXPECT_TRUE(read_pnm(out, &picture));
      return picture;
   }

   std::string picture_ppm(const TEST_IMAGE &picture)
   {
      // The name is fixed, so a caller has to be done with one picture before it asks for the
      // next.
      const std::string ppm = path("picture.ppm");
      EXPECT_TRUE(write_pnm(ppm, picture));
      return ppm;
   }

   /* Loads at 24 bits (and at the viewer's 8) and compares. */
   void expect_shown(const LAYOUT_CASE &c)
   {
      SCOPED_TRACE(c.name);
      write_bytes(path("case.bmp"), c.file);
      REASON reason;
      clear_reason(&reason);
      PALETTE pal;
      set_color_depth(TRUE_DEPTH);
      BITMAP *bmp = load_checked_bmp(path("case.bmp").c_str(), pal, &reason);
      // Set back before the ASSERT below, which returns from the function on failure and would
      // leave 24 bits in force for the next case.
      set_color_depth(PALETTE_DEPTH);
      ASSERT_NE(bmp, nullptr) << reason.text;
      // A file that loads has to leave the cleared reason as it was, with no warning in it.
      EXPECT_EQ(reason.level, REASON_NONE);
      EXPECT_EQ(count_differences(bmp, pal, c.picture, c.significant_bits), 0);
      destroy_bitmap(bmp);
      // The second load runs at 8 bits and without a reason, so it also shows that a null one is
      // accepted. Only the size is compared here.
      bmp = load_checked_bmp(path("case.bmp").c_str(), pal, nullptr);
      ASSERT_NE(bmp, nullptr);
      EXPECT_EQ(bmp->w, c.picture.w);
      // The picture's height is positive for a top-down file too, so a loader that passed on the
      // negative height would fail.
      EXPECT_EQ(bmp->h, c.picture.h);
      destroy_bitmap(bmp);
   }
};

LAYOUT_CASE field_case(const std::string &name, uint32_t info_size, int bits, uint32_t compression,
                       const std::vector<uint32_t> &masks, int significant_bits,
                       const BYTES &colours = {})
{
   // An odd width makes 16-bit rows need padding: 11 pixels take 22 bytes of 24.
   const FIELD_PICTURE f = field_picture(11, 6, bits, masks);
   return {name, any_bmp({info_size, 11, 6, bits, compression, masks, colours}, f.pixels),
           f.picture, significant_bits};
}

BYTES grey_colours(int n)
{
   BYTES c;
   for (int i = 0; i < n; i++)
      c.insert(c.end(), {static_cast<unsigned char>(i), static_cast<unsigned char>(i),
                         static_cast<unsigned char>(i), 0});
   return c;
}

/* Bit fields of every order and width, in every header that holds them; the
   5-5-5 and 5-6-5 ones keep Allegro's scaling, compared in their 5 bits. */
std::vector<LAYOUT_CASE> field_cases()
{
   // Masks are listed as red, green, blue, alpha, whatever the order in the name. The colour table
   // of the first case pushes the pixels from byte 66 to 1090, so they are found only through the
   // offset in the file header. The same 5-5-5 masks appear with an alpha mask, compared exactly,
   // and with an alpha mask of 0, compared in 5 bits.
   return {
      field_case("5-6-5 with a colour table", 40, 16, BITFIELDS, {0xF800, 0x07E0, 0x001F}, 5,
                 grey_colours(256)),
      field_case("x-B-G-R", 40, 32, BITFIELDS, {0xFF, 0xFF00, 0xFF0000}, EXACT),
      field_case("B-G-R-x", 40, 32, BITFIELDS, {0xFF00, 0xFF0000, 0xFF000000}, EXACT),
      field_case("11-11-10", 40, 32, BITFIELDS, {0xFFE00000, 0x1FFC00, 0x3FF}, EXACT),
      field_case("7-18-7", 40, 32, BITFIELDS, {0xFE000000, 0x01FFFF80, 0x7F}, EXACT),
      field_case("10-10-10-2, ALPHABITFIELDS", 40, 32, ALPHABITFIELDS,
                 {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, EXACT),
      field_case("8-8-8-8, 56-byte header", 56, 32, BITFIELDS, {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                 EXACT),
      field_case("8-8-8, 52-byte header", 52, 32, BITFIELDS, {0xFF0000, 0xFF00, 0xFF}, EXACT),
      field_case("R-G-B-x in V4", 108, 32, BITFIELDS, {0xFF000000, 0xFF0000, 0xFF00, 0}, EXACT),
      field_case("2-3-1", 40, 16, BITFIELDS, {0x30, 0xE, 0x1}, EXACT),
      field_case("3-10-3", 40, 16, BITFIELDS, {0xE000, 0x1FF8, 0x7}, EXACT),
      field_case("4-4-4-4 in V5", 124, 16, BITFIELDS, {0xF00, 0xF0, 0xF, 0xF000}, EXACT),
      field_case("1-9-2-4 in V5", 124, 16, BITFIELDS, {0x0800, 0x07FC, 0x0003, 0xF000}, EXACT),
      field_case("5-5-5-1, 56-byte header", 56, 16, BITFIELDS, {0x7C00, 0x3E0, 0x1F, 0x8000},
                 EXACT),
      field_case("5-5-5-1, ALPHABITFIELDS", 40, 16, ALPHABITFIELDS, {0x7C00, 0x3E0, 0x1F, 0x8000},
                 EXACT),
      field_case("5-5-5 in V4", 108, 16, BITFIELDS, {0x7C00, 0x3E0, 0x1F, 0}, 5),
   };
}

/* Palette, 64-bit and RLE24 pixels, and the OS/2 2.x headers. */
std::vector<LAYOUT_CASE> other_cases()
{
   std::vector<LAYOUT_CASE> cases;
   // Widths 13 and 9 leave an unfinished byte at 2 bits and padding at 8 bits, where 9 bytes
   // become 12.
   const INDEX_PICTURE p4 = index_picture(13, 5, 4), p16 = index_picture(9, 4, 16);
   cases.push_back({"2 bits", any_bmp({40, 13, 5, 2, RGB, {}, p4.colours}, index_rows(p4, 2)),
                    p4.picture, PALETTE_BITS});
   cases.push_back({"2 bits in V5, top-down",
                    any_bmp({124, 13, -5, 2, RGB, {}, p4.colours},
                            [&] {
                               BYTES rows = index_rows(p4, 2), flipped;
                               // A row of 13 pixels at 2 bits takes 26 bits, padded to 4 bytes,
                               // hence the steps of 4. index_rows gives the bottom row first, so
                               // copying the rows from last to first puts the top one first, as
                               // the height of -5 demands.
                               for (int y = 4; y >= 0; y--)
                                  flipped.insert(flipped.end(), rows.begin() + y * 4,
                                                 rows.begin() + y * 4 + 4);
                               return flipped;
                            }()),
                    p4.picture, PALETTE_BITS});
   // The 16-byte header ends after the bit count and the 24-byte one after the image size, so both
   // lack the number of colours. The table still has 16 entries; with the 16-byte header it ends
   // at 14 + 16 + 64 = 94, where the pixel offset points.
   for (uint32_t size : {64u, 16u, 40u, 24u})
      cases.push_back({"OS/2 2.x header of " + std::to_string(size) + " bytes",
                       any_bmp({size, 9, 4, 8, RGB, {}, p16.colours}, index_rows(p16, 8)),
                       p16.picture, PALETTE_BITS});
   const TEST_IMAGE tc = pattern_picture(10, 4, 7);
   cases.push_back({"OS/2 RLE24, 64-byte header",
                    any_bmp({64, 10, 4, 24, COMPRESSION_4, {}, {}}, rle24_stream(tc)), tc, EXACT});
   // With 40 bytes the header's length no longer tells OS/2 from Windows, so the bit count of 24
   // has to mark compression 4 as RLE24.
   cases.push_back({"OS/2 RLE24, 40-byte header",
                    any_bmp({40, 10, 4, 24, COMPRESSION_4, {}, {}}, rle24_stream(tc)), tc, EXACT});
   TEST_IMAGE wide;
   wide.w = 7;
   wide.h = 3;
   wide.channels = 3;
   // Channel 0 is blue, so counting c down from 2 appends red, green, blue. Alpha, channel 3, is
   // left out of what is expected.
   for (int y = 0; y < wide.h; y++)
      for (int x = 0; x < wide.w; x++)
         for (int c = 2; c >= 0; c--)
            wide.samples.push_back(srgb_of(wide_value(x, y, c)));
   cases.push_back(
      {"64 bits",
       any_bmp({40, 7, 3, 64, RGB, {}, {}},
               pixel_rows(7, 3, 64,
                          [](int x, int y) {
                             uint64_t p = 0;
                             // The cast to uint16_t comes before the widening: -500 becomes
                             // 0xFE0C, where a direct cast to 64 bits would extend the sign and
                             // set every bit of the channels above it.
                             for (int c = 0; c < 4; c++)
                                p |=
                                   static_cast<uint64_t>(static_cast<uint16_t>(wide_value(x, y, c)))
                                   << (16 * c);
                             return p;
                          })),
       wide, EXACT});
   return cases;
}

TEST_F(BmpLayoutsTest, OwnFilesOfEveryLayoutShowTheirPixels)
{
   // An ASSERT inside expect_shown leaves only that call, so one bad layout does not keep the
   // others from being tried.
   for (const auto &cases : {field_cases(), other_cases()})
      for (const LAYOUT_CASE &c : cases)
         expect_shown(c);
}

/* ImageMagick's 16-bit subtypes, against bmptopnm (ImageMagick reads its own
   alpha subtypes back in other colours), and its RLE8 rows that run into
   their padding, which bmptopnm refuses, against ImageMagick. */
TEST_F(BmpLayoutsTest, ImageMagickFilesShowAsTheirOraclesDecodeThem)
{
   // The RLE8 widths 13, 14 and 15 all pad to 16, which leaves 3, 2 and 1 bytes of padding for a
   // run to enter.
   const struct {
      const char *name;
      int w, h, colours;
      const char *options;
      int significant_bits;
      bool netpbm;
   } cases[] = {
      {"RGB565", 11, 6, 0, "-define bmp:subtype=RGB565", 5, false},
      {"ARGB4444", 11, 6, 0, "-alpha set -define bmp:subtype=ARGB4444", EXACT, true},
      {"ARGB1555", 11, 6, 0, "-alpha set -define bmp:subtype=ARGB1555", 5, true},
      {"RLE8 of width 13", 13, 6, 200, "-type Palette -compress RLE -define bmp:format=bmp3",
       PALETTE_BITS, false},
      {"RLE8 of width 14", 14, 5, 20, "-type Palette -compress RLE -define bmp:format=bmp3",
       PALETTE_BITS, false},
      {"RLE8 of width 15", 15, 7, 5, "-type Palette -compress RLE -define bmp:format=bmp3",
       PALETTE_BITS, false},
   };
   for (const auto &c : cases) {
      const std::string ppm = picture_ppm(pattern_picture(c.w, c.h, c.colours));
      std::vector<std::string> command = {"convert", ppm};
      for (const std::string &word : words(c.options))
         command.push_back(word);
      // The prefix fixes the output format as BMP, whatever the file's name.
      command.push_back("bmp:" + path("im.bmp"));
      ASSERT_EQ(run_tool(command), 0) << c.name;
      TEST_IMAGE reference;
      // The oracle is chosen per case, and both branches fill the same reference picture.
      if (c.netpbm)
         ASSERT_TRUE(decode_with_netpbm("bmptopnm", path("im.bmp"), &reference));
      else
         reference = decoded_by({"convert", path("im.bmp"), "ppm:-"}, path("reference.ppm"));
      expect_shown({c.name, read_bytes(path("im.bmp")), reference, c.significant_bits});
   }
}

/* A JPEG (cjpeg's) and a PNG (pnmtopng's) inside a BMP: the JPEG as djpeg
   decodes it, the PNG as the picture it was made of. */
TEST_F(BmpLayoutsTest, JpegAndPngInsideShowAsTheirDecoders)
{
   const TEST_IMAGE picture = pattern_picture(21, 9, 0);
   const std::string ppm = picture_ppm(picture);
   ASSERT_EQ(run_tool({"cjpeg", "-quality", "90", ppm}, "", path("in.jpg")), 0);
   ASSERT_EQ(run_tool({"pnmtopng", ppm}, "", path("in.png")), 0);
   // JPEG loses detail, so the source picture cannot serve as the reference. Comparing in all 8
   // bits demands that the loader decode to the same samples as djpeg.
   const TEST_IMAGE jpeg = decoded_by({"djpeg", "-ppm", path("in.jpg")}, path("djpeg.ppm"));
   expect_shown({"JPEG inside",
                 any_bmp({124, 21, 9, 0, COMPRESSION_4, {}, {}}, read_bytes(path("in.jpg"))), jpeg,
                 EXACT});
   expect_shown({"PNG inside", any_bmp({40, 21, 9, 0, PNG, {}, {}}, read_bytes(path("in.png"))),
                 picture, EXACT});
}

/* A malformed file and a word its reason must hold; where the reason is a
   fixed sentence (the library's own words), the whole of it. */
struct REFUSED_CASE {
   std::string name;
   BYTES file;
   const char *reason;
};

// Takes the file by value, as with32 and with16 do, so one good file can serve many cases and the
// calls can be nested. The count may not exceed the file's size, or the subtraction wraps.
BYTES cut(BYTES file, size_t count)
{
   file.resize(file.size() - count);
   return file;
}

// The position counts from the start of the file: 18 is the width, 22 the height, 34 the image
// size; with16 is used at 28, the bit count.
BYTES with32(BYTES file, size_t at, uint32_t v)
{
   set_le32(&file, at, v);
   return file;
}

BYTES with16(BYTES file, size_t at, unsigned v)
{
   set_le16(&file, at, v);
   return file;
}

std::vector<REFUSED_CASE> refused_cases(const BYTES &jpeg, const BYTES &png)
{
   const INDEX_PICTURE p4 = index_picture(13, 5, 4), p16 = index_picture(9, 4, 16);
   const BYTES two_bits = any_bmp({40, 13, 5, 2, RGB, {}, p4.colours}, index_rows(p4, 2));
   const BYTES os2v2 = any_bmp({64, 9, 4, 8, RGB, {}, p16.colours}, index_rows(p16, 8));
   const TEST_IMAGE tc = pattern_picture(10, 4, 7);
   const BYTES rle24 = any_bmp({64, 10, 4, 24, COMPRESSION_4, {}, {}}, rle24_stream(tc));
   const BYTES wide = any_bmp({40, 7, 3, 64, RGB, {}, {}}, BYTES(7 * 8 * 3, 0x10));
   // A fourth mask switches the compression to ALPHABITFIELDS, so that it is declared as a mask
   // after the 40-byte header and not taken for pixel data.
   auto fields = [](const std::vector<uint32_t> &masks, int bits = 16) {
      return field_case("", 40, bits, masks.size() == 4 ? ALPHABITFIELDS : BITFIELDS, masks, 8)
         .file;
   };
   // Only the claimed size grows; the pixels stay those of 7 x 3. The refusal has to come from the
   // limit on the size, as its reason shows.
   BYTES huge = wide;
   set_le32(&huge, 18, 20000);
   set_le32(&huge, 22, 20000);
   // Rows of 13 pixels are padded to 16, and runs into that padding are accepted elsewhere in
   // these tests. The first run of 17 goes one byte beyond it.
   BYTES long_run = any_bmp({40, 13, 2, 8, RLE8, {}, grey_colours(4)}, {17, 1, 0, 0, 13, 2, 0, 1});
   /* A few bytes that stand for a 24-bit picture at the pixel limit: an end
      of bitmap, and a JPEG whose frame claims 8192 x 8192. */
   const BYTES rle24_bomb = any_bmp({40, 8192, 8192, 24, COMPRESSION_4, {}, {}}, {0, 1});
   BYTES jpeg_bomb = jpeg;
   // Looks for the baseline frame marker FF C0. After it come two bytes of length and one of
   // precision, so the height is at i + 5 and the width at i + 7, both high byte first: 0x20, 0x00
   // is 8192. The loop bound keeps i + 8 inside the file.
   for (size_t i = 0; i + 8 < jpeg_bomb.size(); i++) {
      if (jpeg_bomb[i] == 0xFF && jpeg_bomb[i + 1] == 0xC0) {
         jpeg_bomb[i + 5] = jpeg_bomb[i + 7] = 0x20;
         jpeg_bomb[i + 6] = jpeg_bomb[i + 8] = 0;
         break;
      }
   }
   // The two JPEG files cut in half differ in one field. The first keeps its image size, which
   // shows that bytes are missing; the second has it set to 0, so the failure comes from reading
   // the JPEG itself. The header said to be 64 bytes long would end at byte 78 of a 60-byte file.
   return {
      {"masks that overlap", fields({0xF800, 0x0FE0, 0x001F}), "overlap"},
      {"alpha mask over green", fields({0x7C00, 0x3E0, 0x1F, 0x200}), "overlap"},
      {"red mask of 0", fields({0, 0x07E0, 0x001F}), "red"},
      {"blue mask of 0 at 32 bits", fields({0xFF, 0xFF00, 0}, 32), "blue"},
      {"mask not one run of bits", fields({0xF00F, 0x0F00, 0x00F0}), "one run"},
      {"mask beyond 16 bits", fields({0x1F0000, 0x07E0, 0x001F}), "beyond"},
      {"bit fields cut short", cut(fields({0xE000, 0x1FF8, 0x7}), 1), "ends in row"},
      {"header length that lies", with32(two_bits, INFO_SIZE_FIELD, 200), "200 bytes"},
      {"header longer than the file",
       with32(BYTES(two_bits.begin(), two_bits.begin() + 60), INFO_SIZE_FIELD, 64),
       "ends in its header"},
      {"2 bits, a byte short", cut(two_bits, 1), "ends in row"},
      {"OS/2 2.x, a row short", cut(os2v2, 12), "ends in row"},
      {"OS/2 2.x compression 9", with32(os2v2, COMPRESSION_FIELD, 9),
       "OS/2 BMP compression 9 is not read"},
      {"OS/2 Huffman 1D", with32(with16(os2v2, 28, 1), COMPRESSION_FIELD, 3),
       "BMP with OS/2 Huffman 1D coding is not read"},
      {"RLE24 cut short", cut(rle24, 5), "ends in row"},
      {"RLE24 of 16 bits", with16(rle24, 28, 16), "RLE24"},
      {"OS/2 2.x top-down of 0 bits", with16(with32(os2v2, 22, static_cast<uint32_t>(-4)), 28, 0),
       "0 bits per pixel"},
      {"RLE24 top-down", with32(rle24, 22, static_cast<uint32_t>(-4)), "top-down"},
      {"RLE8 run past the row's padding", long_run, "past the end of row"},
      {"64 bits, a byte short", cut(wide, 1), "ends in row"},
      {"64 bits of 20000 x 20000", huge, "8192 x 8192"},
      {"JPEG inside cut short",
       cut(any_bmp({40, 21, 9, 0, COMPRESSION_4, {}, {}}, jpeg), jpeg.size() / 2),
       "the JPEG inside the BMP is cut short"},
      {"JPEG inside, its end missing",
       with32(cut(any_bmp({40, 21, 9, 0, COMPRESSION_4, {}, {}}, jpeg), jpeg.size() / 2), 34, 0),
       "the JPEG inside the BMP cannot be read: "},
      {"RLE24 end of bitmap of 8192 x 8192", rle24_bomb, "8192 x 8192 8-bit image takes"},
      {"JPEG inside claiming 8192 x 8192",
       any_bmp({40, 21, 9, 0, COMPRESSION_4, {}, {}}, jpeg_bomb), "8192 x 8192 8-bit image takes"},
      {"PNG inside cut short", cut(any_bmp({40, 21, 9, 0, PNG, {}, {}}, png), 40),
       "the PNG inside the BMP is cut short"},
      {"PNG inside, no PNG", any_bmp({40, 21, 9, 0, PNG, {}, {}}, BYTES(200, 7)),
       "the PNG inside the BMP cannot be read: "},
      {"compression 11", with32(two_bits, COMPRESSION_FIELD, 11), "BMP compression 11 is not read"},
   };
}

TEST_F(BmpLayoutsTest, MalformedFilesOfEveryLayoutAreRefusedWithAReason)
{
   const std::string ppm = picture_ppm(pattern_picture(21, 9, 0));
   ASSERT_EQ(run_tool({"cjpeg", ppm}, "", path("in.jpg")), 0);
   ASSERT_EQ(run_tool({"pnmtopng", ppm}, "", path("in.png")), 0);
   // The cases hold copies of their files, so they stay valid after the two temporaries from
   // read_bytes are gone.
   for (const REFUSED_CASE &c :
        refused_cases(read_bytes(path("in.jpg")), read_bytes(path("in.png")))) {
      SCOPED_TRACE(c.name);
      write_bytes(path("bad.bmp"), c.file);
      REASON reason;
      clear_reason(&reason);
      PALETTE pal;
      // The reason is cleared once for both depths, so the checks after the loop look at what
      // stands after the second load.
      for (int depth : {PALETTE_DEPTH, TRUE_DEPTH}) {
         set_color_depth(depth);
         EXPECT_EQ(load_checked_bmp(path("bad.bmp").c_str(), pal, &reason), nullptr);
      }
      set_color_depth(PALETTE_DEPTH);
      EXPECT_EQ(reason.level, REASON_REFUSED);
      EXPECT_NE(std::string(reason.text).find(c.reason), std::string::npos) << reason.text;
   }
}

/* What stays refused says why, from the check or the rewriting. */
TEST_F(BmpLayoutsTest, RefusalsOfTheCheckGiveReasons)
{
   const INDEX_PICTURE p16 = index_picture(9, 4, 16);
   // 9 pixels and 3 bytes of padding a row, so the case below that lacks one byte lacks only
   // padding and is still refused in row 4.
   const BYTES plain = any_bmp({40, 9, 4, 8, RGB, {}, p16.colours}, index_rows(p16, 8));
   const struct {
      const char *name;
      BYTES file;
      const char *reason;
   } cases[] = {
      {"no signature", with32(plain, 0, 0x12345678), "not a BMP image"},
      {"header cut short", BYTES(plain.begin(), plain.begin() + 30), "ends in its header"},
      {"7 bits per pixel", with16(plain, 28, 7), "BMP with 7 bits per pixel is not read"},
      {"RLE8 at 4 bits", with32(with16(plain, 28, 4), COMPRESSION_FIELD, RLE8),
       "BMP with RLE8 at 4 bits per pixel is not read"},
      {"offset past the end", with32(plain, OFFSET_FIELD, 5000),
       "BMP pixel data at byte 5000, past the end of the file"},
      {"20000 x 20000", with32(with32(plain, 18, 20000), 22, 20000),
       "claims 20000 x 20000 pixels, more than the 8192 x 8192 limit"},
      {"a byte short", cut(plain, 1), "ends in row 4 of 4"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      REASON reason;
      clear_reason(&reason);
      // The check is called on the bytes in memory first, then the same bytes go through the
      // loader, and both have to give the same words.
      EXPECT_EQ(bmp_data_is_safe(c.file.data(), c.file.size(), &reason), 0);
      EXPECT_NE(std::string(reason.text).find(c.reason), std::string::npos) << reason.text;
      write_bytes(path("bad.bmp"), c.file);
      // Cleared again so that the text from the direct check cannot pass for the loader's.
      clear_reason(&reason);
      PALETTE pal;
      EXPECT_EQ(load_checked_bmp(path("bad.bmp").c_str(), pal, &reason), nullptr);
      EXPECT_NE(std::string(reason.text).find(c.reason), std::string::npos) << reason.text;
   }
   REASON reason;
   clear_reason(&reason);
   PALETTE pal;
   // No file of this name is written in this test, so the reason has to be the system's own
   // message, compared as a whole.
   EXPECT_EQ(load_checked_bmp(path("none.bmp").c_str(), pal, &reason), nullptr);
   EXPECT_STREQ(reason.text, "No such file or directory");
}

} // namespace
