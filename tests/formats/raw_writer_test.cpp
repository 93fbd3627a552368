/* The RAW writer: what it writes, load_raw reads back to the same bitmap and
 * palette, and the bytes are in the layout the reader's documentation gives
 * (checked here byte by byte, not through the reader).
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "formats_internal.h"
#include "test_support.h"

namespace {

// 14 bytes of signature and words, followed by 18 bytes that the writer is expected to set to
// zero.
const size_t HEADER_SIZE = 32;
// The expected files hold all 256 entries, so the palette takes 768 bytes and the pixels start at
// offset 800.
const size_t PALETTE_BYTES = 3 * PAL_SIZE;

/* random_palette:
 *  6-bit components from a fixed seed; every value 0..63 appears.
 */
void random_palette(RGB *pal, unsigned seed)
{
   for (int i = 0; i < PAL_SIZE; i++) {
      // Unsigned arithmetic wraps without undefined behaviour, so a seed gives the same sequence
      // on each run.
      seed = seed * 1103515245u + 12345u;
      // Taken from the index, which is what guarantees that all 64 values occur. Components stay
      // within 6 bits because load_raw returns file bytes shifted right by two.
      pal[i].r = static_cast<unsigned char>(i & 63);
      pal[i].g = static_cast<unsigned char>((seed >> 16) & 63);
      pal[i].b = static_cast<unsigned char>((seed >> 8) & 63);
      pal[i].filler = 0;
   }
}

// Returns null if the bitmap cannot be made, which callers have to check. Otherwise the caller
// owns the bitmap.
BITMAP *random_bitmap(int w, int h, unsigned seed)
{
   BITMAP *bmp = create_bitmap_ex(8, w, h);
   for (int y = 0; bmp && y < h; y++) {
      for (int x = 0; x < w; x++) {
         seed = seed * 1103515245u + 12345u;
         bmp->line[y][x] = static_cast<unsigned char>(seed >> 16);
      }
   }
   return bmp;
}

class RawWriterTest : public ScratchTest {
 protected:
   static void SetUpTestSuite()
   {
      ScratchTest::SetUpTestSuite();
      set_color_depth(8);
   }
};

/* Sizes at the edges of the header's signed words, and odd ones. */
const struct {
   // 32767 is the largest positive signed word; 32768 would be read back as -32768. The sizes 255
   // and 257 lie on either side of the point where the high byte comes into use.
   int w, h;
} SIZES[] = {{1, 1}, {3, 7}, {640, 480}, {32767, 1}, {1, 32767}, {255, 257}};

TEST_F(RawWriterTest, LoadRawReadsBackTheSameBitmapAndPalette)
{
   unsigned seed = 1;
   for (const auto &size : SIZES) {
      SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
      PALETTE pal, back;
      random_palette(pal, seed);
      // Palette and bitmap share a seed, which then moves on, so each size gets different data.
      BITMAP *bmp = random_bitmap(size.w, size.h, seed++);
      ASSERT_NE(bmp, nullptr);
      const std::string file = dir + "/shot.raw";
      ASSERT_EQ(save_raw(file.c_str(), bmp, pal, nullptr), 0);
      // 0xAA is above 63, so an entry that load_raw failed to set cannot match the expected
      // component.
      memset(back, 0xAA, sizeof back);
      BITMAP *read = load_raw(file.c_str(), back);
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->w, size.w);
      EXPECT_EQ(read->h, size.h);
      int rows_differ = 0;
      for (int y = 0; y < size.h; y++)
         rows_differ += memcmp(read->line[y], bmp->line[y], static_cast<size_t>(size.w)) != 0;
      EXPECT_EQ(rows_differ, 0);
      for (int i = 0; i < PAL_SIZE; i++) {
         ASSERT_EQ(back[i].r, pal[i].r) << "entry " << i;
         ASSERT_EQ(back[i].g, pal[i].g) << "entry " << i;
         ASSERT_EQ(back[i].b, pal[i].b) << "entry " << i;
      }
      destroy_bitmap(read);
      destroy_bitmap(bmp);
   }
}

TEST_F(RawWriterTest, BytesAreInTheReadersLayout)
{
   PALETTE pal;
   random_palette(pal, 7);
   // Gives entry 5 known components at both ends of the range; the file should hold them times
   // four, as 252, 4 and 0.
   pal[5] = {63, 1, 0, 0};
   // A width of 300 is 0x012C, with two different non-zero bytes, so a swapped byte order shows.
   BITMAP *bmp = random_bitmap(300, 2, 9);
   ASSERT_NE(bmp, nullptr);
   const std::string file = dir + "/layout.raw";
   ASSERT_EQ(save_raw(file.c_str(), bmp, pal, nullptr), 0);
   const BYTES bytes = read_bytes(file);
   ASSERT_EQ(bytes.size(), HEADER_SIZE + PALETTE_BYTES + 300 * 2);
   const BYTES header(bytes.begin(), bytes.begin() + 14);
   // After the signature come version 4, width 300, height 2 and count 256, each with the high
   // byte first.
   const BYTES expected = {'m', 'h', 'w', 'a', 'n', 'h', 0, 4, 0x01, 0x2C, 0, 2, 0x01, 0x00};
   EXPECT_EQ(header, expected);
   EXPECT_EQ(BYTES(bytes.begin() + 14, bytes.begin() + HEADER_SIZE), BYTES(18, 0));
   // Entry 5 starts 5 * 3 = 15 bytes into the palette.
   const BYTES entry(bytes.begin() + HEADER_SIZE + 15, bytes.begin() + HEADER_SIZE + 18);
   EXPECT_EQ(entry, BYTES({252, 4, 0}));
   // Row 1 begins 300 bytes after row 0, without padding, so this pixel is byte 32 + 768 + 317 =
   // 1117.
   EXPECT_EQ(bytes[HEADER_SIZE + PALETTE_BYTES + 300 + 17], bmp->line[1][17]);
   destroy_bitmap(bmp);
}

TEST_F(RawWriterTest, RefusesWhatTheFormatCannotHoldOrTheDiskTakes)
{
   PALETTE pal;
   random_palette(pal, 3);
   BITMAP *wide = create_bitmap_ex(8, 32768, 1);
   BITMAP *empty = create_bitmap_ex(8, 0, 3);
   BITMAP *deep = create_bitmap_ex(16, 4, 4);
   // A bitmap the format can hold, so that the last two cases can fail only because of their path.
   BITMAP *fine = random_bitmap(64, 64, 3);
   const struct {
      const char *name;
      BITMAP *bmp;
      std::string file;
      // Only a part of the message, searched for with strstr. The system errors use strerror, so
      // they follow the wording of the platform.
      const char *reason;
   } cases[] = {
      {"too wide", wide, dir + "/wide.raw", "1 to 32767 pixels a side"},
      {"no columns", empty, dir + "/empty.raw", "an image of 0 x 3 pixels has none to write"},
      {"truecolour", deep, dir + "/deep.raw", "only 8-bit memory bitmaps"},
      {"no folder", fine, dir + "/missing/a.raw", strerror(ENOENT)},
      {"disk full", fine, "/dev/full", strerror(ENOSPC)},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_NE(c.bmp, nullptr);
      REASON reason;
      // Cleared for each case, so that the level and text checked below come from this call.
      clear_reason(&reason);
      EXPECT_EQ(save_raw(c.file.c_str(), c.bmp, pal, &reason), 1);
      EXPECT_EQ(reason.level, REASON_REFUSED);
      EXPECT_NE(strstr(reason.text, c.reason), nullptr) << reason.text;
   }
   /* The size checks come before the file is made. */
   EXPECT_NE(access((dir + "/wide.raw").c_str(), F_OK), 0);
   EXPECT_NE(access((dir + "/deep.raw").c_str(), F_OK), 0);
   destroy_bitmap(wide);
   destroy_bitmap(empty);
   destroy_bitmap(deep);
   destroy_bitmap(fine);
}

} // namespace
