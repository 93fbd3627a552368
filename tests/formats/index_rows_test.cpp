/* The indices and palette of plain 8-bit BMP and PCX files read straight from
 * their bytes: for files of Allegro's own writers, netpbm and ImageMagick,
 * and ones written here, every index and every palette entry is what
 * Allegro's reader gives; every other form, and every file the checks refuse
 * or find damaged, is left to the full reader. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bmp_pcx_fixtures.h"
#include "formats_internal.h"

namespace {

const int PALETTE_DEPTH = 8;
const uint32_t BMP_RGB = 0, BMP_RLE8 = 1;
const size_t BMP_COLOURS_USED_FIELD = 46;

class IndexRowsTest : public ScratchTest {};

/* read_index_rows:
 *  The BMP or PCX reading of a file into rows and a palette that starts
 *  black, as the converter's does.
 */
int read_index_rows(const std::string &path, int is_pcx, INDEX_ROWS *rows, RGB *pal)
{
   for (int i = 0; i < PAL_SIZE; i++)
      pal[i] = RGB{0, 0, 0, 0};
   return is_pcx ? read_pcx_index_rows(path.c_str(), rows, pal)
                 : read_bmp_index_rows(path.c_str(), rows, pal);
}

/* expect_as_allegro_reads:
 *  The file is taken, and its rows and palette are Allegro's.
 */
void expect_as_allegro_reads(const std::string &path, int is_pcx)
{
   SCOPED_TRACE(path);
   INDEX_ROWS rows;
   PALETTE pal, allegro_pal;
   ASSERT_EQ(read_index_rows(path, is_pcx, &rows, pal), 0);
   for (int i = 0; i < PAL_SIZE; i++)
      allegro_pal[i] = RGB{0, 0, 0, 0};
   BITMAP *bmp = load_with_allegro(path, is_pcx, PALETTE_DEPTH, allegro_pal);
   ASSERT_NE(bmp, nullptr);
   ASSERT_EQ(bitmap_color_depth(bmp), PALETTE_DEPTH);
   EXPECT_EQ(rows.w, bmp->w);
   EXPECT_EQ(rows.h, bmp->h);
   int differences = 0;
   for (int y = 0; y < bmp->h && rows.w == bmp->w && rows.h == bmp->h; y++)
      for (int x = 0; x < bmp->w; x++)
         differences += rows.rows[y][x] != bmp->line[y][x];
   EXPECT_EQ(differences, 0);
   EXPECT_EQ(count_palette_differences(pal, allegro_pal), 0);
   /* The converter's reading of the file in its own colours goes this way. */
   PALETTE own_pal;
   for (int i = 0; i < PAL_SIZE; i++)
      own_pal[i] = RGB{0, 0, 0, 0};
   BITMAP *own = is_pcx ? load_pcx_own_colours(path.c_str(), own_pal, nullptr)
                        : load_bmp_own_colours(path.c_str(), own_pal, nullptr);
   ASSERT_NE(own, nullptr);
   EXPECT_EQ(count_pixel_differences(own, bmp), 0);
   EXPECT_EQ(count_palette_differences(own_pal, allegro_pal), 0);
   destroy_bitmap(own);
   destroy_bitmap(bmp);
   destroy_index_rows(&rows);
}

/* pixel_rows:
 *  Rows of w indices (x * 3 + y * 5, up to below), each padded to 4 bytes.
 */
BYTES pixel_rows(int w, int h, int below)
{
   BYTES pixels;
   for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++)
         pixels.push_back(static_cast<unsigned char>((x * 3 + y * 5) % below));
      pixels.resize((pixels.size() + 3) / 4 * 4, 0);
   }
   return pixels;
}

TEST_F(IndexRowsTest, AllegrosOwnFilesAreReadAsAllegroReadsThem)
{
   PALETTE pal;
   pattern_palette(pal);
   for (const int w : {1, 3, 6, 64}) {
      BITMAP *bmp = pattern_bitmap(PALETTE_DEPTH, w, 5);
      ASSERT_NE(bmp, nullptr);
      for (const int is_pcx : {0, 1}) {
         const std::string path = dir + (is_pcx ? "/own.pcx" : "/own.bmp");
         ASSERT_EQ(is_pcx ? save_pcx(path.c_str(), bmp, pal) : save_bmp(path.c_str(), bmp, pal), 0);
         expect_as_allegro_reads(path, is_pcx);
      }
      destroy_bitmap(bmp);
   }
}

TEST_F(IndexRowsTest, ToolFilesAreReadAsAllegroReadsThem)
{
   const struct {
      const char *name;
      int w, h, colours;
      const char *command;
   } cases[] = {
      {"netpbm.bmp", 13, 7, 200, "ppmtobmp -bpp 8 {in} > {out}"},
      {"im.bmp", 13, 7, 100, "convert {in} -type Palette -compress None BMP3:{out}"},
      {"netpbm.pcx", 13, 7, 200, "ppmtopcx -8bit {in} > {out}"},
      {"netpbm_few.pcx", 20, 9, 5, "ppmtopcx -8bit {in} > {out}"},
      {"im_odd.pcx", 13, 7, 200, "convert {in} -type Palette pcx:{out}"},
   };
   for (const auto &c : cases) {
      const std::string path =
         make_with_tool(dir, c.name, pattern_picture(c.w, c.h, c.colours), c.command);
      expect_as_allegro_reads(path, std::string(c.name).find(".pcx") != std::string::npos);
   }
}

TEST_F(IndexRowsTest, IndicesPastAShortColourTableAreBlackAsForAllegro)
{
   const std::string path = dir + "/short_table.bmp";
   ASSERT_TRUE(
      write_bytes(path, windows_bmp(5, 3, 8, BMP_RGB, grey_bmp_palette(16), pixel_rows(5, 3, 40))));
   expect_as_allegro_reads(path, 0);
}

TEST_F(IndexRowsTest, OtherFormsAndUnsoundFilesAreLeftToTheFullReader)
{
   const BYTES plain = windows_bmp(5, 3, 8, BMP_RGB, grey_bmp_palette(16), pixel_rows(5, 3, 16));
   BYTES all_claimed = plain; /* a table of 16 where 0 claims all 256 */
   set_le32(&all_claimed, BMP_COLOURS_USED_FIELD, 0);
   BYTES cut = plain;
   cut.resize(cut.size() - 3);
   BYTES four_bits = windows_bmp(4, 2, 4, BMP_RGB, grey_bmp_palette(16), BYTES(8, 0x12));
   BYTES rle8 =
      windows_bmp(4, 1, 8, BMP_RLE8, grey_bmp_palette(16), BYTES{4, 7, 0, 1}); /* 4 x 7, end */
   PALETTE pal;
   pattern_palette(pal);
   BITMAP *true_colour = pattern_bitmap(24, 6, 4);
   ASSERT_NE(true_colour, nullptr);
   BITMAP *indexed = pattern_bitmap(PALETTE_DEPTH, 6, 4);
   ASSERT_NE(indexed, nullptr);
   ASSERT_EQ(save_pcx((dir + "/24bit.pcx").c_str(), true_colour, pal), 0);
   ASSERT_EQ(save_pcx((dir + "/8bit.pcx").c_str(), indexed, pal), 0);
   destroy_bitmap(true_colour);
   destroy_bitmap(indexed);
   BYTES no_palette = read_bytes(dir + "/8bit.pcx");
   no_palette.resize(no_palette.size() - 10);
   const struct {
      const char *name;
      BYTES bytes;
      int is_pcx;
   } cases[] = {
      {"all_claimed.bmp", all_claimed, 0},
      {"cut.bmp", cut, 0},
      {"four_bits.bmp", four_bits, 0},
      {"rle8.bmp", rle8, 0},
      {"24bit.pcx", {}, 1},
      {"palette_cut.pcx", no_palette, 1},
      {"missing.bmp", {}, 0},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      const std::string path = dir + "/" + c.name;
      if (!c.bytes.empty()) {
         ASSERT_TRUE(write_bytes(path, c.bytes));
      }
      INDEX_ROWS rows;
      PALETTE read_pal;
      EXPECT_EQ(read_index_rows(path, c.is_pcx, &rows, read_pal), INDEX_ROWS_UNSUITED);
      EXPECT_EQ(rows.rows, nullptr);
      EXPECT_EQ(rows.bytes, nullptr);
   }
}

TEST_F(IndexRowsTest, ThumbnailIsTheBitmapsThumbnail)
{
   PALETTE pal;
   pattern_palette(pal);
   BITMAP *bmp = pattern_bitmap(PALETTE_DEPTH, 97, 61);
   ASSERT_NE(bmp, nullptr);
   const std::string path = dir + "/p.bmp";
   ASSERT_EQ(save_bmp(path.c_str(), bmp, pal), 0);
   INDEX_ROWS rows;
   PALETTE read_pal;
   ASSERT_EQ(read_index_rows(path, 0, &rows, read_pal), 0);
   RGB_IMAGE ours, bitmaps;
   ASSERT_EQ(make_index_thumbnail(&rows, read_pal, 20, &ours, nullptr), 0);
   ASSERT_EQ(make_thumbnail(bmp, pal, 20, &bitmaps, nullptr), 0);
   EXPECT_EQ(ours.w, 20);
   EXPECT_EQ(ours.h, 13);
   EXPECT_EQ(BYTES(ours.samples, ours.samples + 3 * 20 * 13),
             BYTES(bitmaps.samples, bitmaps.samples + 3 * 20 * 13));
   destroy_rgb_image(&ours);
   destroy_rgb_image(&bitmaps);
   destroy_index_rows(&rows);
   destroy_bitmap(bmp);
}

} // namespace
