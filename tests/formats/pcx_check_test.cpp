/* The PCX check: well-formed files from netpbm, ImageMagick and our own
 * encoder are accepted and load as pcxtoppm decodes them; every kind of
 * malformed file that makes Allegro's load_pcx misbehave is refused. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "bmp_pcx_fixtures.h"
#include "formats_internal.h"

namespace {

const size_t PCX_HEADER_SIZE = 128;
const size_t XMIN_FIELD = 4, YMIN_FIELD = 6, XMAX_FIELD = 8, YMAX_FIELD = 10, PLANES_FIELD = 65,
             BYTES_PER_LINE_FIELD = 66;
const unsigned char PALETTE_MARK = 12;

const int PALETTE_DEPTH = 8, TRUECOLOUR_DEPTH = 32;
const int PALETTE_BITS = 6, FULL_BITS = 8;

/* A run-length encoded PCX file of planes planes of rows of bytes_per_line
   bytes each (plane by plane within a row), from a function of plane, x and
   y. Runs may go on from one plane into the next when planes_in_runs is set.
   8-bit files end with a 256-colour palette (i, 255 - i, i / 2). */
struct PCX_LAYOUT {
   int w, h, planes, bytes_per_line;
   int planes_in_runs;
};

BYTES pcx_header(const PCX_LAYOUT &layout)
{
   BYTES bytes(PCX_HEADER_SIZE, 0);
   bytes[0] = 10;
   bytes[1] = 5;
   bytes[2] = 1;
   bytes[3] = 8;
   set_le16(&bytes, XMAX_FIELD, layout.w - 1);
   set_le16(&bytes, YMAX_FIELD, layout.h - 1);
   bytes[PLANES_FIELD] = static_cast<unsigned char>(layout.planes);
   set_le16(&bytes, BYTES_PER_LINE_FIELD, layout.bytes_per_line);
   bytes[68] = 1;
   return bytes;
}

void put_run(BYTES *bytes, int value, int count)
{
   if (count == 1 && value < 0xC0) {
      bytes->push_back(static_cast<unsigned char>(value));
      return;
   }
   bytes->push_back(static_cast<unsigned char>(0xC0 | count));
   bytes->push_back(static_cast<unsigned char>(value));
}

/* The sample of plane p at x, y (padding bytes past the width are 0). */
int pcx_sample(int p, int x, int y, int w)
{
   return x < w ? (x * 7 + y * 3 + p * 50) / 4 % 256 : 0;
}

BYTES pcx_file(const PCX_LAYOUT &layout)
{
   BYTES bytes = pcx_header(layout);
   for (int y = 0; y < layout.h; y++) {
      std::vector<int> row;
      for (int p = 0; p < layout.planes; p++)
         for (int x = 0; x < layout.bytes_per_line; x++)
            row.push_back(pcx_sample(p, x, y, layout.w));
      size_t i = 0;
      while (i < row.size()) {
         size_t n = 1;
         while (i + n < row.size() && row[i + n] == row[i] && n < 63 &&
                (layout.planes_in_runs || (i + n) % layout.bytes_per_line != 0))
            n++;
         put_run(&bytes, row[i], static_cast<int>(n));
         i += n;
      }
   }
   if (layout.planes == 1) {
      bytes.push_back(PALETTE_MARK);
      for (int i = 0; i < 256; i++)
         bytes.insert(bytes.end(),
                      {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                       static_cast<unsigned char>(i / 2)});
   }
   return bytes;
}

BYTES with_le16(BYTES file, size_t at, unsigned value)
{
   set_le16(&file, at, value);
   return file;
}

BYTES with_byte(BYTES file, size_t at, unsigned char value)
{
   file[at] = value;
   return file;
}

BYTES cut_to(BYTES file, size_t size)
{
   file.resize(size);
   return file;
}

class PcxCheckTest : public ScratchTest {};

TEST_F(PcxCheckTest, ToolFilesLoadAsNetpbmDecodesThem)
{
   expect_tool_files_load_as_netpbm(
      dir,
      {
         {"netpbm_8bit.pcx", 13, 7, 200, "ppmtopcx {in} > {out}", PALETTE_DEPTH, PALETTE_BITS},
         {"netpbm_8bit_few.pcx", 20, 9, 5, "ppmtopcx -8bit {in} > {out}", PALETTE_DEPTH,
          PALETTE_BITS},
         {"netpbm_1x1.pcx", 1, 1, 2, "ppmtopcx -8bit {in} > {out}", PALETTE_DEPTH, PALETTE_BITS},
         {"netpbm_24bit.pcx", 11, 6, 0, "ppmtopcx -24bit {in} > {out}", TRUECOLOUR_DEPTH,
          FULL_BITS},
         {"netpbm_24bit_wide.pcx", 150, 3, 3, "ppmtopcx -24bit {in} > {out}", TRUECOLOUR_DEPTH,
          FULL_BITS},
         {"im_8bit.pcx", 16, 6, 200, "convert {in} -type Palette pcx:{out}", PALETTE_DEPTH,
          PALETTE_BITS},
         {"im_8bit_odd.pcx", 13, 7, 200, "convert {in} -type Palette pcx:{out}", PALETTE_DEPTH,
          PALETTE_BITS},
         {"im_24bit.pcx", 11, 6, 0, "convert {in} -type TrueColor pcx:{out}", TRUECOLOUR_DEPTH,
          FULL_BITS},
      },
      1);
}

TEST_F(PcxCheckTest, OwnFilesLoadAsNetpbmDecodesThem)
{
   const struct {
      const char *name;
      PCX_LAYOUT layout;
      int depth, significant_bits;
   } cases[] = {
      {"8bit.pcx", {13, 7, 1, 14, 0}, PALETTE_DEPTH, PALETTE_BITS},
      {"8bit_padded.pcx", {13, 7, 1, 20, 0}, PALETTE_DEPTH, PALETTE_BITS},
      {"8bit_long_runs.pcx", {300, 2, 1, 300, 0}, PALETTE_DEPTH, PALETTE_BITS},
      {"24bit.pcx", {9, 5, 3, 10, 0}, TRUECOLOUR_DEPTH, FULL_BITS},
      {"24bit_runs_across_planes.pcx", {9, 5, 3, 12, 1}, TRUECOLOUR_DEPTH, FULL_BITS},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      write_bytes(path(c.name), pcx_file(c.layout));
      expect_accepted_as_netpbm(path(c.name), 1, c.depth, c.significant_bits);
   }
}

struct MALFORMED_CASE {
   const char *name;
   BYTES file;
};

std::vector<MALFORMED_CASE> malformed_cases()
{
   const BYTES plain8 = pcx_file({13, 7, 1, 14, 0});
   const BYTES plain24 = pcx_file({9, 5, 3, 10, 0});
   /* A row of 4 bytes whose last run is 6 long. */
   BYTES overrun = pcx_header({4, 2, 1, 4, 0});
   overrun.insert(overrun.end(), {1, 2, 0xC6, 3, 0xC4, 5});
   /* A run of count 0 then nothing. */
   BYTES empty_runs = pcx_header({4, 1, 1, 4, 0});
   empty_runs.insert(empty_runs.end(), {0xC0, 7, 0xC0, 7});
   return {
      /* windows that overflow Allegro's arithmetic */
      {"65536 x 65536 at 8 bits",
       with_le16(with_le16(plain8, XMAX_FIELD, 65535), YMAX_FIELD, 65535)},
      {"65536 x 65536 at 24 bits",
       with_le16(with_le16(plain24, XMAX_FIELD, 65535), YMAX_FIELD, 65535)},
      /* sizes of 0 or below */
      {"xmin after xmax", with_le16(plain8, XMIN_FIELD, 14)},
      {"ymin after ymax", with_le16(plain8, YMIN_FIELD, 8)},
      /* bytes_per_line against the width */
      {"bytes_per_line below the width", with_le16(plain8, BYTES_PER_LINE_FIELD, 12)},
      {"bytes_per_line 0", with_le16(plain8, BYTES_PER_LINE_FIELD, 0)},
      {"24-bit bytes_per_line below the width", with_le16(plain24, BYTES_PER_LINE_FIELD, 8)},
      {"huge bytes_per_line", with_le16(plain8, BYTES_PER_LINE_FIELD, 65535)},
      /* run-length data cut short or out of its row */
      {"8-bit data cut short", cut_to(plain8, PCX_HEADER_SIZE + 40)},
      {"24-bit data cut in the last row", cut_to(plain24, plain24.size() - 3)},
      {"run past the end of its row", overrun},
      {"runs of count 0 to the end of the file", empty_runs},
      {"header only", cut_to(plain8, PCX_HEADER_SIZE)},
      {"height beyond the data", with_le16(plain8, YMAX_FIELD, 400)},
      /* header fields that Allegro does not support */
      {"2 planes", with_byte(plain8, PLANES_FIELD, 2)},
      {"4 planes", with_byte(plain8, PLANES_FIELD, 4)},
      {"1 bit per plane", with_byte(plain8, 3, 1)},
      {"uncompressed", with_byte(plain8, 2, 0)},
      {"not a PCX file", with_byte(plain8, 0, 0x42)},
      {"header cut short", cut_to(plain8, 100)},
      {"empty file", {}},
   };
}

/* Each malformed case is refused for the one thing changed in it. */
TEST_F(PcxCheckTest, FilesTheMalformedCasesChangeAreAccepted)
{
   BYTES short_row = pcx_header({4, 2, 1, 4, 0});
   short_row.insert(short_row.end(), {1, 2, 0xC2, 3, 0xC4, 5});
   for (const BYTES &file : {pcx_file({13, 7, 1, 14, 0}), pcx_file({9, 5, 3, 10, 0}), short_row}) {
      write_bytes(path("base.pcx"), file);
      EXPECT_EQ(pcx_file_is_safe(path("base.pcx").c_str()), 1);
   }
}

TEST_F(PcxCheckTest, MalformedFilesAreRefused)
{
   for (const auto &c : malformed_cases()) {
      SCOPED_TRACE(c.name);
      write_bytes(path("bad.pcx"), c.file);
      EXPECT_EQ(pcx_file_is_safe(path("bad.pcx").c_str()), 0);
   }
}

/* Files of 1 bit per plane, which ppmtopcx writes for 2 and 16 colours, are
   refused by the check, as Allegro refuses them itself: they reach Allegro
   only rewritten (pcx_layouts_test reads them). */
TEST_F(PcxCheckTest, NetpbmPlanarFilesAreRefusedAsAllegroRefusesThem)
{
   for (int colours : {2, 16}) {
      SCOPED_TRACE(colours);
      ASSERT_TRUE(write_pnm(path("in.ppm"), pattern_picture(13, 7, colours)));
      ASSERT_EQ(run_tool({"ppmtopcx"}, path("in.ppm"), path("p.pcx")), 0);
      EXPECT_EQ(pcx_file_is_safe(path("p.pcx").c_str()), 0);
      PALETTE pal;
      EXPECT_EQ(load_with_allegro(path("p.pcx"), 1, PALETTE_DEPTH, pal), nullptr);
   }
}

/* The viewer's save commands write with Allegro: what it writes, at the
   program's 8 bits and at 24, is accepted and reads back as it was. */
TEST_F(PcxCheckTest, FilesAllegroWritesAreAccepted)
{
   expect_allegro_files_accepted(path("saved.pcx"), 1);
}

TEST_F(PcxCheckTest, MissingFileIsRefused)
{
   EXPECT_EQ(pcx_file_is_safe(path("none.pcx").c_str()), 0);
}

/* The viewer's load path gives Allegro only what the check accepts. */
TEST_F(PcxCheckTest, LoadScreenshotReadsOnlyAcceptedFiles)
{
   const BYTES good = pcx_file({13, 7, 1, 14, 0});
   write_bytes(path("good.pcx"), good);
   write_bytes(path("bad.pcx"), with_le16(good, BYTES_PER_LINE_FIELD, 0));
   set_color_depth(PALETTE_DEPTH);
   PALETTE pal;
   BITMAP *bmp = load_screenshot(path("good.pcx").c_str(), pal);
   ASSERT_NE(bmp, nullptr);
   EXPECT_EQ(bmp->w, 13);
   destroy_bitmap(bmp);
   EXPECT_EQ(load_screenshot(path("bad.pcx").c_str(), pal), nullptr);
}

} // namespace
