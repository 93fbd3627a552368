/* Files read in their own values (read_file_picture): every palette layout of
 * BMP, PCX, RAW and grey JPEG, written by netpbm, ImageMagick, cjpeg and our
 * own code with palette entries whose low two bits are set, compared pixel for
 * pixel (index to 8-bit entry) with what bmptopnm, pcxtoppm and djpeg decode,
 * and index for index with what the viewer's readers give; BMP bit fields,
 * 16-bit pixels and alpha against the widening rule and ImageMagick.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bmp_pcx_fixtures.h"
#include "formats_internal.h"
#include "test_support.h"

namespace {

const int PALETTE_DEPTH = 8;

/* Colour i of the test palettes: distinct for every i up to 256 (29, 71 and
   113 are odd), most with their low two bits set, colour 0 (115, 91, 99). */
void test_colour(int i, unsigned char *rgb)
{
   rgb[0] = static_cast<unsigned char>(115 + 29 * i);
   rgb[1] = static_cast<unsigned char>(91 + 71 * i);
   rgb[2] = static_cast<unsigned char>(99 + 113 * i);
}

int index_at(int x, int y, int colours)
{
   return (x * 3 + y * 5 + x * y) % colours;
}

/* A w x h picture of the first `colours` test colours. */
TEST_IMAGE colour_picture(int w, int h, int colours)
{
   TEST_IMAGE p;
   p.w = w;
   p.h = h;
   p.channels = 3;
   p.samples.resize(static_cast<size_t>(w) * h * 3);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         test_colour(index_at(x, y, colours), &p.samples[(static_cast<size_t>(y) * w + x) * 3]);
   return p;
}

/* The 8-bit R, G, B of a pixel of a picture of any depth. */
void picture_colour(const FILE_PICTURE &p, int x, int y, int *rgb)
{
   const int depth = bitmap_color_depth(p.bmp);
   const int c = getpixel(p.bmp, x, y);
   if (depth == PALETTE_DEPTH) {
      rgb[0] = p.pal[c].r, rgb[1] = p.pal[c].g, rgb[2] = p.pal[c].b;
   } else {
      rgb[0] = getr_depth(depth, c), rgb[1] = getg_depth(depth, c), rgb[2] = getb_depth(depth, c);
   }
}

/* Samples that differ from the reference's; -1 when the sizes differ. */
int colour_differences(const FILE_PICTURE &p, const TEST_IMAGE &reference)
{
   if (p.bmp->w != reference.w || p.bmp->h != reference.h)
      return -1;
   int differences = 0;
   for (int y = 0; y < reference.h; y++) {
      for (int x = 0; x < reference.w; x++) {
         int rgb[3];
         picture_colour(p, x, y, rgb);
         for (int c = 0; c < 3; c++) {
            const size_t at = (static_cast<size_t>(y) * reference.w + x) * reference.channels;
            differences += rgb[c] != reference.samples[at + (reference.channels == 1 ? 0 : c)];
         }
      }
   }
   return differences;
}

/* Pixels whose colour has a component with its low two bits set: a 6-bit
   palette could not give them. */
int pixels_with_low_bits(const FILE_PICTURE &p)
{
   int n = 0;
   for (int y = 0; y < p.bmp->h; y++) {
      for (int x = 0; x < p.bmp->w; x++) {
         int rgb[3];
         picture_colour(p, x, y, rgb);
         n += ((rgb[0] | rgb[1] | rgb[2]) & 3) != 0;
      }
   }
   return n;
}

/* The picture's indices are the viewer's reader's, and its entries are the
   viewer's 6-bit ones with their low bits. */
void expect_viewers_indices(const std::string &file, const IMAGE_FORMAT *format,
                            const FILE_PICTURE &p)
{
   PALETTE pal = {};
   BITMAP *viewer = load_image_as(format, file.c_str(), pal, nullptr);
   ASSERT_NE(viewer, nullptr);
   ASSERT_EQ(bitmap_color_depth(viewer), PALETTE_DEPTH);
   EXPECT_EQ(count_pixel_differences(viewer, p.bmp), 0);
   int entries = 0;
   for (int i = 0; i < PAL_SIZE; i++)
      entries +=
         pal[i].r != p.pal[i].r >> 2 || pal[i].g != p.pal[i].g >> 2 || pal[i].b != p.pal[i].b >> 2;
   EXPECT_EQ(entries, 0) << "palette entries that differ from the viewer's in their top bits";
   destroy_bitmap(viewer);
}

class FilePictureTest : public ScratchTest {
 protected:
   void SetUp() override
   {
      ScratchTest::SetUp();
      set_color_depth(PALETTE_DEPTH);
   }

   /* read_file_picture by the file's content, with no damage. */
   FILE_PICTURE read(const std::string &file, int expected_level = REASON_NONE)
   {
      FILE_PICTURE p;
      REASON reason;
      clear_reason(&reason);
      const int failed =
         read_file_picture(find_format_by_content(file.c_str()), file.c_str(), &p, &reason);
      EXPECT_EQ(failed, 0) << reason.text;
      EXPECT_EQ(reason.level, expected_level) << reason.text;
      EXPECT_EQ(get_color_depth(), PALETTE_DEPTH) << "the colour depth is put back";
      return p;
   }

   /* A palette file read as the reference decodes it, low bits and all, with
      the viewer's indices. */
   void expect_palette_file(const std::string &file, const TEST_IMAGE &reference)
   {
      FILE_PICTURE p = read(file);
      ASSERT_NE(p.bmp, nullptr);
      EXPECT_EQ(bitmap_color_depth(p.bmp), PALETTE_DEPTH);
      EXPECT_EQ(p.has_alpha, 0);
      EXPECT_EQ(colour_differences(p, reference), 0);
      EXPECT_GT(pixels_with_low_bits(p), 0);
      expect_viewers_indices(file, find_format_by_content(file.c_str()), p);
      release_file_picture(&p);
   }

   void expect_as_decoder(const std::string &file, const char *decoder)
   {
      TEST_IMAGE reference;
      ASSERT_TRUE(decode_with_netpbm(decoder, file, &reference)) << file;
      expect_palette_file(file, reference);
   }
};

/* A file a tool writes of a picture of `colours` test colours, and the
   netpbm decoder to compare with; "" for ImageMagick's RLE8, whose runs
   cover the rows' padding, which bmptopnm refuses: it is compared with the
   picture the tool was given, which a palette file keeps. */
struct TOOL_CASE {
   const char *name;
   int colours;
   const char *command; /* as make_with_tool takes it */
   const char *decoder;
};

const char BMPTOPNM[] = "bmptopnm", PCXTOPPM[] = "pcxtoppm";

TEST_F(FilePictureTest, ToolBmpFilesOfEveryPaletteLayoutKeepTheirEightBitEntries)
{
   const TOOL_CASE cases[] = {
      {"netpbm_1bit.bmp", 2, "ppmtobmp -bpp=1 {in} > {out}", BMPTOPNM},
      {"netpbm_4bit.bmp", 16, "ppmtobmp -bpp=4 {in} > {out}", BMPTOPNM},
      {"netpbm_8bit.bmp", 200, "ppmtobmp -bpp=8 {in} > {out}", BMPTOPNM},
      {"netpbm_os2_1bit.bmp", 2, "ppmtobmp -os2 -bpp=1 {in} > {out}", BMPTOPNM},
      {"netpbm_os2_4bit.bmp", 16, "ppmtobmp -os2 -bpp=4 {in} > {out}", BMPTOPNM},
      {"netpbm_os2_8bit.bmp", 200, "ppmtobmp -os2 -bpp=8 {in} > {out}", BMPTOPNM},
      {"im_v5_4bit.bmp", 16, "convert {in} -type Palette bmp:{out}", ""},
      {"im_v5_8bit.bmp", 200, "convert {in} -type Palette bmp:{out}", ""},
      {"im_bmp3_8bit.bmp", 200, "convert {in} -type Palette -compress None bmp3:{out}", BMPTOPNM},
      {"im_rle8.bmp", 200, "convert {in} -type Palette -compress RLE bmp3:{out}", ""},
      {"im_rle8_few.bmp", 5, "convert {in} -type Palette -compress RLE bmp3:{out}", ""},
      {"im_os2.bmp", 200, "convert {in} -type Palette bmp2:{out}", BMPTOPNM},
   };
   for (const TOOL_CASE &c : cases) {
      SCOPED_TRACE(c.name);
      const TEST_IMAGE picture = colour_picture(23, 13, c.colours);
      const std::string file = make_with_tool(dir, c.name, picture, c.command);
      if (c.decoder[0])
         expect_as_decoder(file, c.decoder);
      else
         expect_palette_file(file, picture);
   }
}

TEST_F(FilePictureTest, ToolPcxFilesOfEveryLayoutKeepTheirEightBitEntries)
{
   const TOOL_CASE cases[] = {
      {"1bit.pcx", 2, "ppmtopcx -packed {in} > {out}", PCXTOPPM},
      {"2bit.pcx", 4, "ppmtopcx -packed {in} > {out}", PCXTOPPM},
      {"4bit.pcx", 16, "ppmtopcx -packed {in} > {out}", PCXTOPPM},
      {"2planes.pcx", 4, "ppmtopcx -planes 2 {in} > {out}", PCXTOPPM},
      {"3planes.pcx", 8, "ppmtopcx -planes 3 {in} > {out}", PCXTOPPM},
      {"4planes.pcx", 16, "ppmtopcx {in} > {out}", PCXTOPPM},
      {"8bit_16.pcx", 16, "ppmtopcx -8bit {in} > {out}", PCXTOPPM},
      {"8bit.pcx", 256, "ppmtopcx {in} > {out}", PCXTOPPM},
      {"im_8bit.pcx", 200, "convert {in} -type Palette pcx:{out}", PCXTOPPM},
   };
   for (const TOOL_CASE &c : cases) {
      SCOPED_TRACE(c.name);
      expect_as_decoder(make_with_tool(dir, c.name, colour_picture(23, 13, c.colours), c.command),
                        c.decoder);
   }
}

/* Each BMP header form of our own making, the colours and pixels of a
 * picture of `colours` test colours at `bits`. */
const uint32_t OS2_CORE = 12, WIN = 40, V2 = 52, V3 = 56, V4 = 108, V5 = 124;

BYTES bmp_file(uint32_t info_size, int32_t w, int32_t h, int bits, uint32_t compression,
               const BYTES &colours, const std::vector<uint32_t> &masks, const BYTES &pixels)
{
   const size_t masks_after = info_size == WIN ? 4 * masks.size() : 0;
   const uint32_t offset = static_cast<uint32_t>(14 + info_size + masks_after + colours.size());
   BYTES b = {'B', 'M'};
   put_le32(&b, offset + static_cast<uint32_t>(pixels.size()));
   put_le32(&b, 0);
   put_le32(&b, offset);
   put_le32(&b, info_size);
   if (info_size == OS2_CORE) {
      put_le16(&b, static_cast<unsigned>(w));
      put_le16(&b, static_cast<unsigned>(h));
      put_le16(&b, 1);
      put_le16(&b, static_cast<unsigned>(bits));
   } else {
      put_le32(&b, static_cast<uint32_t>(w));
      put_le32(&b, static_cast<uint32_t>(h));
      put_le16(&b, 1);
      put_le16(&b, static_cast<unsigned>(bits));
      put_le32(&b, compression);
      put_le32(&b, static_cast<uint32_t>(pixels.size()));
      put_le32(&b, 2835);
      put_le32(&b, 2835);
      put_le32(&b, static_cast<uint32_t>(colours.size() / 4));
      put_le32(&b, 0);
      for (size_t i = 0; 40 + 4 * i < info_size; i++)
         put_le32(&b, info_size >= V2 && i < masks.size() ? masks[i] : 0);
      if (info_size == WIN)
         for (uint32_t m : masks)
            put_le32(&b, m);
   }
   b.insert(b.end(), colours.begin(), colours.end());
   b.insert(b.end(), pixels.begin(), pixels.end());
   return b;
}

/* The colour table of the first n test colours, 3 or 4 bytes an entry. */
BYTES table_of(int n, size_t entry_bytes)
{
   BYTES t;
   for (int i = 0; i < n; i++) {
      unsigned char rgb[3];
      test_colour(i, rgb);
      t.insert(t.end(), {rgb[2], rgb[1], rgb[0]});
      if (entry_bytes == 4)
         t.push_back(0);
   }
   return t;
}

/* Rows of pixels, each padded to 4 bytes, bottom-up or top-down; pixel(x, y)
   gives its bits, packed from the top bit of each byte. */
BYTES stored_rows(int w, int h, int bits, bool top_down,
                  const std::function<uint32_t(int, int)> &pixel)
{
   const size_t row_bytes = (static_cast<size_t>(w) * bits + 31) / 32 * 4;
   BYTES rows(row_bytes * h, 0);
   for (int y = 0; y < h; y++) {
      unsigned char *row = &rows[row_bytes * (top_down ? y : h - 1 - y)];
      for (int x = 0; x < w; x++) {
         const uint32_t v = pixel(x, y);
         if (bits < 8)
            row[x * bits / 8] |= static_cast<unsigned char>(v << (8 - bits - x * bits % 8));
         else
            for (int i = 0; i < bits / 8; i++)
               row[x * bits / 8 + i] = static_cast<unsigned char>(v >> (8 * i));
      }
   }
   return rows;
}

/* An RLE8 or RLE4 stream of runs of two pixels (RLE4's two nibbles) and one
   at a row's odd end. */
BYTES rle_rows(int w, int h, int bits, int colours)
{
   BYTES s;
   for (int y = h - 1; y >= 0; y--) {
      for (int x = 0; x < w; x += 2) {
         const int a = index_at(x, y, colours), b = x + 1 < w ? index_at(x + 1, y, colours) : a;
         const int n = x + 1 < w ? 2 : 1;
         if (bits == 4) {
            s.insert(s.end(),
                     {static_cast<unsigned char>(n), static_cast<unsigned char>(a << 4 | b)});
         } else {
            s.insert(s.end(), {1, static_cast<unsigned char>(a)});
            if (n == 2)
               s.insert(s.end(), {1, static_cast<unsigned char>(b)});
         }
      }
      s.insert(s.end(), {0, 0});
   }
   s.insert(s.end(), {0, 1});
   return s;
}

TEST_F(FilePictureTest, OwnBmpFilesOfEveryHeaderAndLayoutKeepTheirEightBitEntries)
{
   const int w = 23, h = 13;
   auto indices = [](int colours) {
      return [colours](int x, int y) { return static_cast<uint32_t>(index_at(x, y, colours)); };
   };
   const struct {
      const char *name;
      uint32_t info_size;
      int bits, colours;
      uint32_t compression;
      bool top_down;
      bool netpbm_reads;
   } cases[] = {
      {"2bit.bmp", WIN, 2, 4, 0, false, true},
      {"2bit_v5.bmp", V5, 2, 4, 0, false, true},
      {"os2_core_4bit.bmp", OS2_CORE, 4, 16, 0, false, true},
      {"v2_8bit.bmp", V2, 8, 200, 0, false, false},
      {"v3_4bit.bmp", V3, 4, 16, 0, false, false},
      {"v4_8bit.bmp", V4, 8, 200, 0, false, true},
      {"v5_1bit.bmp", V5, 1, 2, 0, false, true},
      {"top_down_8bit.bmp", WIN, 8, 200, 0, true, true},
      {"top_down_v5_4bit.bmp", V5, 4, 16, 0, true, true},
      {"rle4.bmp", WIN, 4, 16, 2, false, true},
      {"rle8.bmp", WIN, 8, 200, 1, false, true},
      {"rle4_v5.bmp", V5, 4, 16, 2, false, true},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      const BYTES pixels = c.compression
                              ? rle_rows(w, h, c.bits, c.colours)
                              : stored_rows(w, h, c.bits, c.top_down, indices(c.colours));
      const std::string file = path(c.name);
      ASSERT_TRUE(write_bytes(
         file, bmp_file(c.info_size, w, c.top_down ? -h : h, c.bits, c.compression,
                        table_of(c.colours, c.info_size == OS2_CORE ? 3 : 4), {}, pixels)));
      expect_palette_file(file, colour_picture(w, h, c.colours));
      if (c.netpbm_reads)
         expect_as_decoder(file, "bmptopnm");
   }
}

/* A table that lists fewer entries than the file holds before its pixels,
   and one whose last entry is cut to three bytes: entries are read while
   three bytes lie before the pixels, as Allegro reads them, the others
   black. */
TEST_F(FilePictureTest, BmpTablesAreReadAsFarAsTheyReachThePixels)
{
   const int w = 9, h = 4;
   BYTES table = table_of(5, 4);
   table.pop_back();
   BYTES file = bmp_file(WIN, w, h, 8, 0, table, {}, stored_rows(w, h, 8, false, [](int x, int) {
                            return static_cast<uint32_t>(x % 5);
                         }));
   set_le32(&file, 46, 2); /* colours used: 2 */
   ASSERT_TRUE(write_bytes(path("short.bmp"), file));
   FILE_PICTURE p = read(path("short.bmp"));
   ASSERT_NE(p.bmp, nullptr);
   for (int i = 0; i < 6; i++) {
      SCOPED_TRACE(i);
      unsigned char rgb[3] = {0, 0, 0};
      if (i < 5)
         test_colour(i, rgb);
      EXPECT_EQ(p.pal[i].r, rgb[0]);
      EXPECT_EQ(p.pal[i].g, rgb[1]);
      EXPECT_EQ(p.pal[i].b, rgb[2]);
   }
   expect_viewers_indices(path("short.bmp"), find_format_by_content(path("short.bmp").c_str()), p);
   release_file_picture(&p);
}

const int RAW_HEADER_BYTES = 32;

/* A RAW file of a picture of the test colours: the header claiming `count`
   entries, of which the file holds `held`, then the pixels when all are
   held. */
BYTES raw_file(int w, int h, int colours, int count, int held)
{
   BYTES b = {'m', 'h', 'w', 'a', 'n', 'h', 0, 4};
   for (int v : {w, h, count})
      b.insert(b.end(), {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
   b.resize(RAW_HEADER_BYTES, 0);
   for (int i = 0; i < held; i++) {
      unsigned char rgb[3];
      test_colour(i, rgb);
      b.insert(b.end(), rgb, rgb + 3);
   }
   for (int y = 0; held == count && y < h; y++) {
      for (int x = 0; x < w; x++)
         b.push_back(static_cast<unsigned char>(index_at(x, y, colours)));
   }
   return b;
}

TEST_F(FilePictureTest, RawFilesKeepTheirPaletteBytes)
{
   for (int count : {256, 16}) {
      SCOPED_TRACE(count);
      ASSERT_TRUE(write_bytes(path("p.raw"), raw_file(23, 13, 16, count, count)));
      expect_palette_file(path("p.raw"), colour_picture(23, 13, 16));
      FILE_PICTURE p = read(path("p.raw"));
      unsigned char last[3];
      test_colour(count - 1, last);
      EXPECT_EQ(p.pal[count - 1].b, last[2]);
      if (count < 256) {
         EXPECT_EQ(p.pal[count].r | p.pal[count].g | p.pal[count].b, 0) << "left out: black";
      }
      release_file_picture(&p);
   }
}

/* A palette cut inside entry 3's green: the components past the end are
   255 as load_raw has them, the entries after them too, and every pixel
   255. */
TEST_F(FilePictureTest, RawPaletteCutShortIsReadAsLoadRawReadsIt)
{
   BYTES file = raw_file(5, 3, 16, 16, 4);
   file.resize(file.size() - 2);
   ASSERT_TRUE(write_bytes(path("cut.raw"), file));
   FILE_PICTURE p = read(path("cut.raw"), REASON_DAMAGED);
   ASSERT_NE(p.bmp, nullptr);
   unsigned char third[3];
   test_colour(3, third);
   EXPECT_EQ(p.pal[3].r, third[0]);
   EXPECT_EQ(p.pal[3].g, 255);
   EXPECT_EQ(p.pal[3].b, 255);
   EXPECT_EQ(p.pal[15].r & p.pal[15].g & p.pal[15].b, 255);
   EXPECT_EQ(getpixel(p.bmp, 4, 2), 255);
   PALETTE viewer;
   BITMAP *bmp = load_raw(path("cut.raw").c_str(), viewer);
   ASSERT_NE(bmp, nullptr);
   EXPECT_EQ(viewer[3].r, third[0] >> 2);
   EXPECT_EQ(viewer[3].g, 255) << "the viewer's palette is as it always was";
   EXPECT_EQ(count_pixel_differences(bmp, p.bmp), 0);
   destroy_bitmap(bmp);
   release_file_picture(&p);
}

TEST_F(FilePictureTest, GreyJpegIsTwoHundredFiftySixLevels)
{
   TEST_IMAGE grey;
   grey.w = 64;
   grey.h = 16;
   grey.channels = 1;
   for (int i = 0; i < grey.w * grey.h; i++)
      grey.samples.push_back(static_cast<unsigned char>(i % 64 * 4 + i / 64 % 4));
   ASSERT_TRUE(write_pnm(path("grey.pgm"), grey));
   ASSERT_EQ(run_tool({"cjpeg", "-grayscale", "-quality", "95"}, path("grey.pgm"), path("g.jpg")),
             0);
   ASSERT_EQ(run_tool({"djpeg", "-pnm"}, path("g.jpg"), path("djpeg.pgm")), 0);
   TEST_IMAGE reference;
   ASSERT_TRUE(read_pnm(path("djpeg.pgm"), &reference));
   ASSERT_EQ(reference.channels, 1);
   FILE_PICTURE p = read(path("g.jpg"));
   ASSERT_NE(p.bmp, nullptr);
   ASSERT_EQ(bitmap_color_depth(p.bmp), PALETTE_DEPTH);
   int levels[PAL_SIZE] = {}, differences = 0, distinct = 0;
   for (int y = 0; y < p.bmp->h; y++) {
      for (int x = 0; x < p.bmp->w; x++) {
         const int c = p.bmp->line[y][x];
         differences += c != reference.samples[static_cast<size_t>(y) * reference.w + x];
         levels[c] = 1;
      }
   }
   for (int i = 0; i < PAL_SIZE; i++) {
      distinct += levels[i];
      EXPECT_TRUE(p.pal[i].r == i && p.pal[i].g == i && p.pal[i].b == i) << i;
   }
   EXPECT_EQ(differences, 0);
   EXPECT_GT(distinct, 64) << "more levels than a 6-bit palette has";
   EXPECT_GT(pixels_with_low_bits(p), 0);
   release_file_picture(&p);
}

TEST_F(FilePictureTest, ColourJpegIsTrueColour)
{
   ASSERT_TRUE(write_pnm(path("c.ppm"), colour_picture(23, 13, 200)));
   ASSERT_EQ(run_tool({"cjpeg", "-quality", "90"}, path("c.ppm"), path("c.jpg")), 0);
   ASSERT_EQ(run_tool({"djpeg", "-pnm"}, path("c.jpg"), path("djpeg.ppm")), 0);
   TEST_IMAGE reference;
   ASSERT_TRUE(read_pnm(path("djpeg.ppm"), &reference));
   FILE_PICTURE p = read(path("c.jpg"));
   ASSERT_NE(p.bmp, nullptr);
   EXPECT_EQ(bitmap_color_depth(p.bmp), 24);
   EXPECT_EQ(colour_differences(p, reference), 0);
   release_file_picture(&p);
}

/* round(v x 255 / max), worked out apart from the reader's own sum. */
int widened(uint32_t v, uint32_t max)
{
   return static_cast<int>(std::lround(static_cast<double>(v) * 255.0 / max));
}

int shift_of(uint32_t mask)
{
   int shift = 0;
   while (shift < 32 && !(mask >> shift & 1))
      shift++;
   return shift;
}

/* A high-colour picture whose pixels run through every value of each
   channel of the masks (37 pixels a row cover 5 and 6 bits). */
uint32_t field_pixel(const std::vector<uint32_t> &masks, int x, int y)
{
   uint32_t p = 0;
   for (size_t i = 0; i < masks.size(); i++) {
      if (masks[i] == 0)
         continue;
      const uint32_t max = masks[i] >> shift_of(masks[i]);
      p |= (static_cast<uint32_t>(x * 7 + y * 3 + static_cast<int>(i) * 11) % (max + 1))
           << shift_of(masks[i]);
   }
   return p;
}

TEST_F(FilePictureTest, BitFieldsAndSixteenBitPixelsAreWidenedByTheOneRule)
{
   const int w = 37, h = 9;
   const struct {
      const char *name;
      uint32_t info_size, compression;
      int bits;
      std::vector<uint32_t> masks; /* the file's; those the pixels hold when none */
      bool in_file;
      int depth, has_alpha;
   } cases[] = {
      {"565.bmp", WIN, 3, 16, {0xF800, 0x07E0, 0x001F}, true, 24, 0},
      {"555.bmp", WIN, 3, 16, {0x7C00, 0x03E0, 0x001F}, true, 24, 0},
      {"rgb16.bmp", WIN, 0, 16, {0x7C00, 0x03E0, 0x001F}, false, 24, 0},
      {"v5_565.bmp", V5, 3, 16, {0xF800, 0x07E0, 0x001F, 0}, true, 24, 0},
      {"v4_1555.bmp", V4, 3, 16, {0x7C00, 0x03E0, 0x001F, 0x8000}, true, 32, 1},
      {"v5_4444.bmp", V5, 3, 16, {0x0F00, 0x00F0, 0x000F, 0xF000}, true, 32, 1},
      {"v5_10_10_10_2.bmp",
       V5,
       3,
       32,
       {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
       true,
       32,
       1},
      {"alphabitfields.bmp", WIN, 6, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, true, 32, 1},
      {"v5_24bit_fields.bmp", V5, 3, 24, {0xFF0000, 0x00FF00, 0x0000FF, 0}, true, 24, 0},
      {"v3_24bit_fields.bmp", V3, 3, 24, {0xFF0000, 0x00FF00, 0x0000FF, 0}, true, 24, 0},
      {"rgb32_alpha.bmp", WIN, 0, 32, {0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000}, false, 32, 1},
      {"rgb32_opaque.bmp", WIN, 0, 32, {0xFF0000, 0x00FF00, 0x0000FF}, false, 24, 0},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<uint32_t> masks = c.masks;
      if (c.info_size == WIN && c.compression == 3)
         masks.resize(3);
      const BYTES file = bmp_file(c.info_size, w, h, c.bits, c.compression, {},
                                  c.in_file ? masks : std::vector<uint32_t>{},
                                  stored_rows(w, h, c.bits, false, [&](int x, int y) {
                                     return field_pixel(c.masks, x, y);
                                  }));
      ASSERT_TRUE(write_bytes(path(c.name), file));
      FILE_PICTURE p = read(path(c.name));
      ASSERT_NE(p.bmp, nullptr);
      EXPECT_EQ(bitmap_color_depth(p.bmp), c.depth);
      EXPECT_EQ(p.has_alpha, c.has_alpha);
      int differences = 0;
      for (int y = 0; y < h; y++) {
         for (int x = 0; x < w; x++) {
            const uint32_t pixel = field_pixel(c.masks, x, y);
            const int got = getpixel(p.bmp, x, y);
            const int channels[4] = {getr_depth(c.depth, got), getg_depth(c.depth, got),
                                     getb_depth(c.depth, got), c.depth == 32 ? geta32(got) : 0};
            for (size_t i = 0; i < c.masks.size() && (i < 3 || c.has_alpha); i++) {
               const int shift = shift_of(c.masks[i]);
               differences +=
                  channels[i] != widened(pixel >> shift & c.masks[i] >> shift, c.masks[i] >> shift);
            }
         }
      }
      EXPECT_EQ(differences, 0);
      release_file_picture(&p);
   }
}

/* Uncompressed pixels have no masks, whatever a V5 header's alpha mask says:
   with every fourth byte 0 the picture is opaque, as Windows and ImageMagick
   read it, not transparent. */
TEST_F(FilePictureTest, AnUncompressedV5BmpsAlphaMaskDoesNotMakeItTransparent)
{
   const int w = 5, h = 3;
   const std::vector<uint32_t> colours = {0xFF0000, 0x00FF00, 0x0000FF};
   const BYTES file = bmp_file(
      V5, w, h, 32, 0, {}, {0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000},
      stored_rows(w, h, 32, false, [&](int x, int y) { return field_pixel(colours, x, y); }));
   ASSERT_TRUE(write_bytes(path("v5_rgb32.bmp"), file));
   FILE_PICTURE p = read(path("v5_rgb32.bmp"));
   ASSERT_NE(p.bmp, nullptr);
   EXPECT_EQ(p.has_alpha, 0);
   EXPECT_EQ(bitmap_color_depth(p.bmp), 24);
   const uint32_t pixel = field_pixel(colours, 2, 1);
   EXPECT_EQ(getr24(getpixel(p.bmp, 2, 1)), static_cast<int>(pixel >> 16 & 0xFF));
   release_file_picture(&p);
}

/* Values where the rule and Allegro's bit copying part: the viewer keeps
   Allegro's, the converter's reader gives the rule's. */
TEST_F(FilePictureTest, FiveBitValuesAreRoundedWhereTheViewerKeepsAllegros)
{
   const struct {
      uint32_t v;
      int rule, allegro;
   } values[] = {{3, 25, 24}, {7, 58, 57}, {28, 230, 231}, {14, 115, 115}, {31, 255, 255}};
   const int w = static_cast<int>(sizeof values / sizeof values[0]);
   const BYTES file =
      bmp_file(WIN, w, 1, 16, 3, {}, {0x7C00, 0x03E0, 0x001F},
               stored_rows(w, 1, 16, false, [&](int x, int) { return values[x].v << 10; }));
   ASSERT_TRUE(write_bytes(path("555.bmp"), file));
   FILE_PICTURE p = read(path("555.bmp"));
   ASSERT_NE(p.bmp, nullptr);
   set_color_depth(24);
   PALETTE pal;
   BITMAP *viewer = load_checked_bmp(path("555.bmp").c_str(), pal, nullptr);
   set_color_depth(PALETTE_DEPTH);
   ASSERT_NE(viewer, nullptr);
   for (int x = 0; x < w; x++) {
      SCOPED_TRACE(values[x].v);
      EXPECT_EQ(getr_depth(24, getpixel(p.bmp, x, 0)), values[x].rule);
      EXPECT_EQ(getr_depth(24, getpixel(viewer, x, 0)), values[x].allegro);
   }
   destroy_bitmap(viewer);
   release_file_picture(&p);
}

TEST_F(FilePictureTest, TwentyFourBitFieldsOfThePlainMasksAreReadOnlyHere)
{
   const TEST_IMAGE picture = colour_picture(19, 7, 150);
   auto pixel = [&](int x, int y) {
      const unsigned char *s = &picture.samples[(static_cast<size_t>(y) * picture.w + x) * 3];
      return static_cast<uint32_t>(s[0] << 16 | s[1] << 8 | s[2]);
   };
   const BYTES file = bmp_file(V5, 19, 7, 24, 3, {}, {0xFF0000, 0x00FF00, 0x0000FF, 0},
                               stored_rows(19, 7, 24, false, pixel));
   ASSERT_TRUE(write_bytes(path("v5_24.bmp"), file));
   FILE_PICTURE p = read(path("v5_24.bmp"));
   ASSERT_NE(p.bmp, nullptr);
   EXPECT_EQ(colour_differences(p, picture), 0);
   release_file_picture(&p);
   REASON reason;
   clear_reason(&reason);
   PALETTE pal;
   EXPECT_EQ(load_checked_bmp(path("v5_24.bmp").c_str(), pal, &reason), nullptr);
   EXPECT_STREQ(reason.text, "BMP with bit fields at 24 bits per pixel is not read");

   BYTES other = file;
   set_le32(&other, 14 + 40, 0xFF00);
   set_le32(&other, 14 + 44, 0xFF0000);
   ASSERT_TRUE(write_bytes(path("v5_24_other.bmp"), other));
   clear_reason(&reason);
   EXPECT_EQ(read_file_picture(find_format("bmp"), path("v5_24_other.bmp").c_str(), &p, &reason),
             1);
   EXPECT_STREQ(reason.text, "BMP with bit fields at 24 bits per pixel is not read");
}

/* A picture with alpha, made as a PAM by our own code and written by
   ImageMagick as a V5 BMP with an alpha mask: read with the alpha it has, as
   ImageMagick reads it back. */
TEST_F(FilePictureTest, AlphaBmpKeepsItsAlpha)
{
   const int w = 17, h = 6;
   std::string pam = "P7\nWIDTH 17\nHEIGHT 6\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
   BYTES bytes(pam.begin(), pam.end());
   for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
         unsigned char rgb[3];
         test_colour(x + y, rgb);
         bytes.insert(bytes.end(),
                      {rgb[0], rgb[1], rgb[2], static_cast<unsigned char>(x * 14 + y * 3 + 1)});
      }
   }
   ASSERT_TRUE(write_bytes(path("a.pam"), bytes));
   ASSERT_EQ(
      run_tool({"convert", path("a.pam"), "-define", "bmp:format=bmp4", "bmp:" + path("a.bmp")}),
      0);
   ASSERT_EQ(run_tool({"convert", path("a.bmp"), "-depth", "8", "rgba:" + path("a.rgba")}), 0);
   const BYTES im = read_bytes(path("a.rgba"));
   ASSERT_EQ(im.size(), static_cast<size_t>(w * h * 4));
   FILE_PICTURE p = read(path("a.bmp"));
   ASSERT_NE(p.bmp, nullptr);
   ASSERT_EQ(bitmap_color_depth(p.bmp), 32);
   EXPECT_EQ(p.has_alpha, 1);
   int differences = 0, from_source = 0;
   for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
         const int c = getpixel(p.bmp, x, y);
         const int got[4] = {getr32(c), getg32(c), getb32(c), geta32(c)};
         for (int i = 0; i < 4; i++)
            differences += got[i] != im[(static_cast<size_t>(y) * w + x) * 4 + i];
         from_source += got[3] != x * 14 + y * 3 + 1;
      }
   }
   EXPECT_EQ(differences, 0);
   EXPECT_EQ(from_source, 0);
   release_file_picture(&p);
}

TEST_F(FilePictureTest, TrueColourPcxAndBmpAreTheirPixels)
{
   const TEST_IMAGE picture = colour_picture(23, 13, 250);
   for (const TOOL_CASE &c : {TOOL_CASE{"24.pcx", 0, "ppmtopcx -24bit {in} > {out}", PCXTOPPM},
                              TOOL_CASE{"24.bmp", 0, "ppmtobmp -bpp=24 {in} > {out}", BMPTOPNM}}) {
      SCOPED_TRACE(c.name);
      FILE_PICTURE p = read(make_with_tool(dir, c.name, picture, c.command));
      ASSERT_NE(p.bmp, nullptr);
      EXPECT_EQ(bitmap_color_depth(p.bmp), 24);
      EXPECT_EQ(colour_differences(p, picture), 0);
      release_file_picture(&p);
   }
}

/* Refusals keep the viewer's reasons, and leave no picture. */
TEST_F(FilePictureTest, RefusedFilesGiveTheirReasonAndNoPicture)
{
   const BYTES bmp565 = bmp_file(WIN, 4, 2, 16, 3, {}, {0xF800, 0x07E0, 0x001F},
                                 stored_rows(4, 2, 16, false, [](int, int) { return 0u; }));
   const struct {
      const char *name, *extension;
      BYTES bytes;
      const char *reason;
   } cases[] = {
      {"cut.bmp", "bmp", BYTES(bmp565.begin(), bmp565.end() - 3), "ends in row 2 of 2"},
      {"huge.bmp", "bmp", bmp_file(WIN, 9000, 9000, 32, 0, {}, {}, {}),
       "claims 9000 x 9000 pixels, more than the 8192 x 8192 limit"},
      {"overlap.bmp", "bmp", bmp_file(WIN, 4, 2, 16, 3, {}, {0xF800, 0x0FE0, 0x001F}, BYTES(16, 0)),
       "BMP bit-field masks overlap"},
      {"none.pcx", "pcx", BYTES(10, 0), "not a PCX image"},
      {"none.raw", "raw", BYTES(40, 'x'), "not a RAW image"},
      {"none.jpg", "jpg", BYTES(40, 'x'), "Not a JPEG file: starts with 0x78 0x78"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(write_bytes(path(c.name), c.bytes));
      FILE_PICTURE p;
      REASON reason;
      clear_reason(&reason);
      EXPECT_EQ(read_file_picture(find_format(c.extension), path(c.name).c_str(), &p, &reason), 1);
      EXPECT_EQ(p.bmp, nullptr);
      EXPECT_EQ(reason.level, REASON_REFUSED);
      EXPECT_STREQ(reason.text, c.reason);
   }
}

} // namespace
