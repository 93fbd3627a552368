/* The RAW screenshot reader: header, palette and pixel layout, refused files,
 * and files cut short, compared with a byte-by-byte reading of the layout. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats_internal.h"
#include "reader_fixtures.h"

namespace {

// The signature takes 6 bytes, the four words for version, width, height and palette count take 8,
// and 18 ignored bytes follow: 6 + 8 + 18 = 32. The palette starts right after them.
const int header_size = 32;

/* The caller's palette with guard entries behind it, so that a write past
 * entry 255 shows. Every component and filler starts with a known value. */
struct GUARDED_PALETTE {
   PALETTE pal;
   // The guard has to stay directly behind pal: index 256 of the palette then lands in guard[0],
   // where the tests can see it.
   RGB guard[4];
};

// Fills palette and guard by one running index, so that two structs seeded here compare equal.
// Index 258 is guard[2] and gets r = 2, g = 1, b = 22. Tests that load more than once call this
// again to clear the traces of the previous load.
void seed_palette(GUARDED_PALETTE *p)
{
   for (int i = 0; i < PAL_SIZE + 4; i++) {
      RGB *e = i < PAL_SIZE ? &p->pal[i] : &p->guard[i - PAL_SIZE];
      e->r = static_cast<unsigned char>(i % 64);
      e->g = static_cast<unsigned char>((i / 2) % 64);
      e->b = static_cast<unsigned char>((i / 3) % 64);
      e->filler = 0x5A;
   }
}

// Appends the low 16 bits, high byte first. The masks let negative values and values above 0x7FFF
// pass as bit patterns: -1 becomes FF FF, and 0x8004 becomes 80 04.
void put_word(BYTES *bytes, int value)
{
   bytes->push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
   bytes->push_back(static_cast<unsigned char>(value & 0xFF));
}

/* A RAW file: signature, version, width, height, count, ignored fields
 * filled with noise, then the palette and pixel bytes as given. */
BYTES raw_file(const char *signature, int version, int w, int h, int count, const BYTES &palette,
               const BYTES &pixels)
{
   // Copies exactly six characters without the terminator, so the signature passed in must have at
   // least six.
   BYTES bytes(signature, signature + 6);
   put_word(&bytes, version);
   put_word(&bytes, w);
   put_word(&bytes, h);
   put_word(&bytes, count);
   // Eighteen bytes stand for the four words and ten single bytes that reference_header skips.
   // They are noise rather than zeros, so a reader that used one of them would be likely to give a
   // different result.
   for (int i = 0; i < 18; i++)
      bytes.push_back(static_cast<unsigned char>(0xA5 ^ (i * 17)));
   bytes.insert(bytes.end(), palette.begin(), palette.end());
   bytes.insert(bytes.end(), pixels.begin(), pixels.end());
   return bytes;
}

/* Palette bytes: entry i is (i * 3, 255 - i, i * 7) modulo 256. */
BYTES palette_bytes(int count)
{
   BYTES bytes;
   for (int i = 0; i < count; i++) {
      // The casts wrap: entry 100 is stored as 44, 155, 188, because 300 and 700 are reduced
      // modulo 256.
      bytes.push_back(static_cast<unsigned char>(i * 3));
      bytes.push_back(static_cast<unsigned char>(255 - i));
      bytes.push_back(static_cast<unsigned char>(i * 7));
   }
   return bytes;
}

// Rows follow each other without padding. The different steps for x and y make swapped coordinates
// show: x = 2, y = 1 gives 28, while x = 1, y = 2 gives 34.
BYTES pixel_bytes(int w, int h)
{
   BYTES bytes;
   for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++)
         bytes.push_back(static_cast<unsigned char>(x * 7 + y * 13 + 1));
   }
   return bytes;
}

/* The header of the byte-by-byte model: false for a refused file. */
bool reference_header(FILE *f, int *w, int *h, int *count)
{
   // Kept as int, so that EOF stays -1 and cannot match a signature character.
   int sig[6];
   for (int &c : sig)
      c = getc(f);
   // Combines high byte first and sign-extends through short, so 0x8000 gives -32768. EOF takes
   // part as -1: a missing low byte sets all bits of the result, and the word reads as -1 whatever
   // its high byte was.
   auto word = [f]() {
      const int high = getc(f);
      const int low = getc(f);
      return static_cast<int>(static_cast<short>((high * 256) | low));
   };
   bool refused = false;
   for (int i = 0; i < 6; i++)
      refused = refused || sig[i] != "mhwanh"[i];
   // The version is read only when the signature matched. On refusal the three outputs are left as
   // they were, and the file position no longer matters because the caller closes the file.
   if (refused || word() != 4)
      return false;
   *w = word();
   *h = word();
   *count = word();
   // Moves past the 18 ignored bytes, four words and then ten single bytes, so that the next getc
   // is the first palette byte at offset 32.
   for (int i = 0; i < 4 + 10; i++)
      i < 4 ? word() : getc(f);
   return true;
}

/* The palette of the byte-by-byte model: EOF kept as -1 until it is stored. */
void reference_palette(FILE *f, int count, RGB *pal)
{
   // A zero or negative count runs no iteration, so the pixels then start directly after the
   // header.
   for (int i = 0; i < count; i++) {
      for (int c = 0; c < 3; c++) {
         // Read even for entries past 255, which are then dropped. Without that the pixels would
         // be taken from the wrong offset.
         const int v = getc(f);
         // The shift works on the int, so a missing byte stays -1 and is stored as 255. A real
         // 0xFF byte gives 63, which keeps the two cases apart.
         if (i < PAL_SIZE)
            (c == 0 ? pal[i].r : c == 1 ? pal[i].g : pal[i].b) = static_cast<unsigned char>(v >> 2);
      }
   }
}

/* What the documented reading gives: getc for every byte, EOF kept as -1
 * until it is stored, the palette filled before create_bitmap. */
BITMAP *reference_load(const BYTES &bytes, RGB *pal)
{
   // fmemopen may refuse a length of zero, so an empty file is modelled by /dev/null, which gives
   // EOF at once. The const_cast is only there for the parameter type; the stream is opened for
   // reading.
   FILE *f = bytes.empty()
                ? fopen("/dev/null", "rb")
                : fmemopen(const_cast<unsigned char *>(bytes.data()), bytes.size(), "rb");
   if (!f)
      return nullptr;
   int w = 0, h = 0, count = 0;
   if (!reference_header(f, &w, &h, &count)) {
      fclose(f);
      return nullptr;
   }
   reference_palette(f, count, pal);
   BITMAP *bmp = create_bitmap(w, h);
   if (bmp) {
      // Negative sizes run no iteration here. Past the end of the data getc gives -1, which the
      // cast stores as 255.
      for (int y = 0; y < h; y++) {
         for (int x = 0; x < w; x++)
            bmp->line[y][x] = static_cast<unsigned char>(getc(f));
      }
   }
   fclose(f);
   return bmp;
}

// Each test gets two equally seeded palettes. load() writes into after, while before keeps the
// seeded values for comparison. The bitmap load() returns belongs to the test, which has to
// destroy it.
class RawReaderTest : public ScratchTest {
 protected:
   static void SetUpTestSuite()
   {
      // This function hides the one in the base class, so the base version has to be called by
      // name.
      ScratchTest::SetUpTestSuite();
      // create_bitmap takes its depth from this setting. The tests read one byte per pixel through
      // line[y][x], which needs 8 bits.
      set_color_depth(8);
   }

   void SetUp() override
   {
      ScratchTest::SetUp();
      seed_palette(&before);
      after = before;
   }

   /* Writes the bytes, loads them into after.pal and checks that the file
    * was closed again. */
   BITMAP *load(const BYTES &bytes)
   {
      // Repeated calls within a test overwrite the same file.
      const std::string path = dir + "/shot.raw";
      EXPECT_TRUE(write_bytes(path, bytes));
      // Counted after the file is written, so that only descriptors left over by load_raw make a
      // difference.
      const int fds = open_fd_count();
      BITMAP *bmp = load_raw(path.c_str(), after.pal);
      EXPECT_EQ(open_fd_count(), fds) << "the file was left open";
      return bmp;
   }

   // The index runs through the palette and on into the guard. 0 therefore demands that nothing
   // was written, and 256 checks the guard entries alone.
   void expect_palette_unchanged_from(int first)
   {
      for (int i = first; i < PAL_SIZE + 4; i++) {
         const RGB &a = i < PAL_SIZE ? after.pal[i] : after.guard[i - PAL_SIZE];
         const RGB &b = i < PAL_SIZE ? before.pal[i] : before.guard[i - PAL_SIZE];
         EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.filler == b.filler)
            << "entry " << i << " was written";
      }
   }

   GUARDED_PALETTE before, after;
};

TEST_F(RawReaderTest, MissingFileGivesNull)
{
   const int fds = open_fd_count();
   EXPECT_EQ(load_raw((dir + "/none.raw").c_str(), after.pal), nullptr);
   EXPECT_EQ(open_fd_count(), fds);
   expect_palette_unchanged_from(0);
}

TEST_F(RawReaderTest, RefusesAnyOtherSignatureOrVersion)
{
   // Besides changes of case, each of the six signature positions is wrong once. Versions 0x0104
   // and 0x8004 have 4 as their low byte, so comparing that byte alone would let them through.
   struct CASE {
      const char *signature;
      int version;
   } cases[] = {
      {"MHWANH", 4}, {"Mhwanh", 4},      {"mhwanH", 4},      {"xhwanh", 4}, {"mxwanh", 4},
      {"mhxanh", 4}, {"mhwxnh", 4},      {"mhwaxh", 4},      {"mhwanx", 4}, {"mhwanh", 3},
      {"mhwanh", 5}, {"mhwanh", 0x0104}, {"mhwanh", 0x8004}, {"mhwanh", 0},
   };
   for (const CASE &c : cases) {
      SCOPED_TRACE(std::string(c.signature) + " version " + std::to_string(c.version));
      EXPECT_EQ(
         load(raw_file(c.signature, c.version, 4, 2, 2, palette_bytes(2), pixel_bytes(4, 2))),
         nullptr);
      // A refusal must come before the palette is touched. That is also why after needs no new
      // seed between these cases.
      expect_palette_unchanged_from(0);
   }
   BITMAP *bmp = load(raw_file("mhwanh", 4, 4, 2, 2, palette_bytes(2), pixel_bytes(4, 2)));
   EXPECT_NE(bmp, nullptr) << "the same file with the right header loads";
   destroy_bitmap(bmp);
}

TEST_F(RawReaderTest, HeaderBytesGive640x480AndPixelsFollowTheFormula)
{
   // Written out by hand, independently of put_word: 0x0280 is 640, 0x01E0 is 480 and 0x0003 is
   // the palette count. The words from 0xFFFF on are ignored ones with conspicuous values.
   const unsigned char header[header_size] = {'m',  'h',  'w',  'a',  'n',  'h',  0x00, 0x04,
                                              0x02, 0x80, 0x01, 0xE0, 0x00, 0x03, 0xFF, 0xFF,
                                              0x12, 0x34, 0x80, 0x00, 0x7F, 0xFF, 1,    2,
                                              3,    4,    5,    6,    7,    8,    9,    10};
   BYTES bytes(header, header + header_size);
   const BYTES palette = palette_bytes(3);
   bytes.insert(bytes.end(), palette.begin(), palette.end());
   // i * 31 alone would repeat every 256 bytes. The term i >> 9 changes the pattern every 512
   // bytes, so a block read twice or left out shows.
   for (int i = 0; i < 640 * 480; i++)
      bytes.push_back(static_cast<unsigned char>((i * 31) ^ (i >> 9)));
   BITMAP *bmp = load(bytes);
   ASSERT_NE(bmp, nullptr);
   EXPECT_EQ(bmp->w, 640);
   EXPECT_EQ(bmp->h, 480);
   EXPECT_EQ(bitmap_color_depth(bmp), 8);
   const int count = 3;
   // Mismatches are counted and checked once, because a check per pixel could print 307200
   // failures. Pixels start at 32 + 9 = 41, so x = 2, y = 1 is compared with byte 683.
   int wrong = 0;
   for (int y = 0; y < 480; y++) {
      for (int x = 0; x < 640; x++)
         wrong += getpixel(bmp, x, y) != bytes[header_size + 3 * count + y * 640 + x];
   }
   EXPECT_EQ(wrong, 0);
   destroy_bitmap(bmp);
}

TEST_F(RawReaderTest, PaletteCountSetsEntriesAndWherePixelsStart)
{
   const int w = 5, h = 3;
   struct CASE {
      // The cases lie around the 256 entries a palette holds. With 257, the last entry is read but
      // not stored, and the pixels start at 32 + 771 = 803. Negative counts act like 0.
      int count;
      int entries_read;  /* entries that come from the file */
      int pixels_offset; /* 32 + 3 * count */
   } cases[] = {{16, 16, 80},    {0, 0, 32},      {1, 1, 35},  {256, 256, 800},
                {257, 256, 803}, {300, 256, 932}, {-1, 0, 32}, {-32768, 0, 32}};
   for (const CASE &c : cases) {
      SCOPED_TRACE("count " + std::to_string(c.count));
      seed_palette(&after);
      // A negative count has no palette bytes in the file; the pixels follow the header.
      const BYTES palette = palette_bytes(c.count > 0 ? c.count : 0);
      const BYTES bytes = raw_file("mhwanh", 4, w, h, c.count, palette, pixel_bytes(w, h));
      BITMAP *bmp = load(bytes);
      ASSERT_NE(bmp, nullptr);
      for (int i = 0; i < c.entries_read; i++) {
         const RGB &e = after.pal[i];
         EXPECT_EQ(e.r, palette[i * 3] >> 2);
         EXPECT_EQ(e.g, palette[i * 3 + 1] >> 2);
         EXPECT_EQ(e.b, palette[i * 3 + 2] >> 2);
         EXPECT_EQ(e.filler, before.pal[i].filler) << "filler of entry " << i;
      }
      // Checks the entries the file did not supply, and the guard in any case.
      expect_palette_unchanged_from(c.entries_read);
      for (int y = 0; y < h; y++) {
         for (int x = 0; x < w; x++)
            EXPECT_EQ(bmp->line[y][x], bytes[c.pixels_offset + y * w + x]) << x << "," << y;
      }
      destroy_bitmap(bmp);
   }
}

TEST_F(RawReaderTest, ComponentsAreShiftedRightByTwo)
{
   // The values show that the shift truncates: 0x7F is 31.75 when divided by 4 and must give 31,
   // and 0x03 must give 0.
   struct CASE {
      unsigned char r, g, b, want_r, want_g, want_b;
   } cases[] = {
      {0xFF, 0x04, 0x03, 63, 1, 0}, {0x00, 0x80, 0xFC, 0, 32, 63}, {0x7F, 0x81, 0x02, 31, 32, 0}};
   BYTES palette;
   for (const CASE &c : cases)
      palette.insert(palette.end(), {c.r, c.g, c.b});
   BITMAP *bmp = load(raw_file("mhwanh", 4, 1, 1, 3, palette, {9}));
   ASSERT_NE(bmp, nullptr);
   for (int i = 0; i < 3; i++) {
      EXPECT_EQ(after.pal[i].r, cases[i].want_r);
      EXPECT_EQ(after.pal[i].g, cases[i].want_g);
      EXPECT_EQ(after.pal[i].b, cases[i].want_b);
   }
   EXPECT_EQ(getpixel(bmp, 0, 0), 9);
   destroy_bitmap(bmp);
}

TEST_F(RawReaderTest, FileCutShortGivesFullSizeWithMissingBytesAsFF)
{
   const int w = 4, h = 3, count = 3;
   // The whole file has 32 + 9 + 12 = 53 bytes, with the pixels from offset 41.
   const BYTES full = raw_file("mhwanh", 4, w, h, count, palette_bytes(count), pixel_bytes(w, h));
   struct CASE {
      const char *where;
      size_t size;
      int palette_components; /* components present in the file */
      int pixels;             /* pixel bytes present in the file */
   } cases[] = {
      {"after the header", 32, 0, 0},       {"after red of entry 0", 33, 1, 0},
      {"after green of entry 1", 37, 5, 0}, {"after the palette", 41, 9, 0},
      {"in the first row", 43, 9, 2},       {"in the last row", 41 + 10, 9, 10},
   };
   for (const CASE &c : cases) {
      SCOPED_TRACE(c.where);
      seed_palette(&after);
      BITMAP *bmp = load(BYTES(full.begin(), full.begin() + static_cast<long>(c.size)));
      ASSERT_NE(bmp, nullptr);
      EXPECT_EQ(bmp->w, w);
      EXPECT_EQ(bmp->h, h);
      for (int k = 0; k < count * 3; k++) {
         const RGB &e = after.pal[k / 3];
         const unsigned char got = k % 3 == 0 ? e.r : k % 3 == 1 ? e.g : e.b;
         // A missing component is expected as 255, outside the 0 to 63 a shifted byte can give,
         // because EOF is shifted as -1.
         EXPECT_EQ(got, k < c.palette_components ? full[32 + k] >> 2 : 255) << "component " << k;
      }
      expect_palette_unchanged_from(count);
      for (int i = 0; i < w * h; i++) {
         EXPECT_EQ(bmp->line[i / w][i % w], i < c.pixels ? full[41 + i] : 255) << "pixel " << i;
      }
      destroy_bitmap(bmp);
   }
}

TEST_F(RawReaderTest, HeaderCutShortReadsAsNegativeWords)
{
   const BYTES full = raw_file("mhwanh", 4, 2, 2, 0, {}, pixel_bytes(2, 2));
   // Up to 5 bytes the signature is incomplete. With 6 or 7 the version lacks one or both bytes
   // and reads as -1 instead of 4.
   for (size_t size : {0, 1, 5, 6, 7}) {
      SCOPED_TRACE("size " + std::to_string(size));
      EXPECT_EQ(load(BYTES(full.begin(), full.begin() + static_cast<long>(size))), nullptr);
   }
   /* Width present, height cut in its low byte: the height reads as -1, which
    * create_bitmap cannot make with a positive width. */
   EXPECT_EQ(load(BYTES(full.begin(), full.begin() + 11)), nullptr);
   /* Height complete, count cut in half: -1 reads no palette. */
   seed_palette(&after);
   // Thirteen bytes end after the high byte of the count. All four pixels then lie past the end of
   // the file and become 255.
   BITMAP *bmp = load(BYTES(full.begin(), full.begin() + 13));
   ASSERT_NE(bmp, nullptr);
   EXPECT_EQ(bmp->w, 2);
   EXPECT_EQ(bmp->h, 2);
   EXPECT_EQ(getpixel(bmp, 1, 1), 255);
   expect_palette_unchanged_from(0);
   destroy_bitmap(bmp);
}

TEST_F(RawReaderTest, TrailingBytesChangeNothing)
{
   const int w = 3, h = 2, count = 2;
   const BYTES exact = raw_file("mhwanh", 4, w, h, count, palette_bytes(count), pixel_bytes(w, h));
   BYTES longer = exact;
   longer.insert(longer.end(), {0x00, 0x11, 0x22, 0x33, 0xFF});
   BITMAP *a = load(exact);
   // The first result has to be copied before after is seeded again for the second load.
   GUARDED_PALETTE pal_a = after;
   seed_palette(&after);
   BITMAP *b = load(longer);
   ASSERT_NE(a, nullptr);
   ASSERT_NE(b, nullptr);
   // The comparison includes fillers and guard, which works because both palettes started from the
   // same seed values.
   EXPECT_EQ(memcmp(&pal_a, &after, sizeof(after)), 0);
   EXPECT_EQ(b->w, a->w);
   EXPECT_EQ(b->h, a->h);
   for (int y = 0; y < h; y++)
      EXPECT_EQ(memcmp(a->line[y], b->line[y], w), 0);
   destroy_bitmap(a);
   destroy_bitmap(b);
}

TEST_F(RawReaderTest, NegativeHeightGivesNullWithPaletteAlreadyRead)
{
   // As signed words these are -32768, -1 and -16384.
   for (int height : {0x8000, 0xFFFF, 0xC000}) {
      SCOPED_TRACE("height word " + std::to_string(height));
      seed_palette(&after);
      EXPECT_EQ(load(raw_file("mhwanh", 4, 16, height, 2, palette_bytes(2), pixel_bytes(16, 2))),
                nullptr);
      // Red of entry 1 is 3 in the file and becomes 0, while the seeded value is 1, so the check
      // can tell that the entry was written.
      EXPECT_EQ(after.pal[1].r, palette_bytes(2)[3] >> 2) << "the palette comes first";
      expect_palette_unchanged_from(2);
   }
}

TEST_F(RawReaderTest, EmptyAndDoublyNegativeSizesGoToCreateBitmapAsTheyAre)
{
   struct CASE {
      int w, h;
   } cases[] = {{0, 0}, {0, 5}, {5, 0}, {-3, -2}, {0, -4}};
   for (const CASE &c : cases) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
      // The mask turns a negative size into its header word, for example -3 into 0xFFFD.
      BITMAP *bmp = load(raw_file("mhwanh", 4, c.w & 0xFFFF, c.h & 0xFFFF, 0, {}, {1, 2, 3}));
      // The test does not assume which of these sizes the library accepts. It asks create_bitmap
      // directly and expects load_raw to agree.
      BITMAP *made = create_bitmap(c.w, c.h);
      EXPECT_EQ(bmp != nullptr, made != nullptr);
      if (bmp) {
         EXPECT_EQ(bmp->w, c.w);
         EXPECT_EQ(bmp->h, c.h);
         destroy_bitmap(bmp);
      }
      if (made)
         destroy_bitmap(made);
   }
}

/* Every length of two files, from nothing up to the whole file and a few
 * bytes more: the same result as reading each byte with getc. */
TEST_F(RawReaderTest, EveryCutReadsAsByteByByteReading)
{
   // The files have 59 and 812 bytes. The second has 258 palette entries, so some cuts fall within
   // the two entries that are read but not stored.
   const BYTES files[] = {
      raw_file("mhwanh", 4, 5, 3, 4, palette_bytes(4), pixel_bytes(5, 3)),
      raw_file("mhwanh", 4, 3, 2, 258, palette_bytes(258), pixel_bytes(3, 2)),
   };
   for (const BYTES &whole : files) {
      BYTES longer = whole;
      longer.insert(longer.end(), {7, 7, 7, 0xFF, 0});
      for (size_t size = 0; size <= longer.size(); size++) {
         SCOPED_TRACE("size " + std::to_string(size) + " of " + std::to_string(whole.size()));
         const BYTES bytes(longer.begin(), longer.begin() + static_cast<long>(size));
         // Both palettes must start from the same values, since entries a short or refused file
         // leaves alone are compared as well.
         GUARDED_PALETTE want = before;
         seed_palette(&after);
         BITMAP *expected = reference_load(bytes, want.pal);
         BITMAP *got = load(bytes);
         // Has to stop the test on a difference, because the code below uses both bitmaps once got
         // is set.
         ASSERT_EQ(got != nullptr, expected != nullptr);
         EXPECT_EQ(memcmp(&want, &after, sizeof(after)), 0) << "palettes differ";
         if (got) {
            ASSERT_EQ(got->w, expected->w);
            ASSERT_EQ(got->h, expected->h);
            // The width test keeps a negative width from reaching memcmp, where it would turn into
            // a huge size.
            for (int y = 0; y < got->h && got->w > 0; y++)
               EXPECT_EQ(memcmp(got->line[y], expected->line[y], got->w), 0) << "row " << y;
            destroy_bitmap(got);
            destroy_bitmap(expected);
         }
      }
   }
}

} // namespace
