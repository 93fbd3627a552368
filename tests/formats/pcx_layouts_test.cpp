/* PCX files of every layout the reader takes, made by netpbm, ImageMagick
 * and our own writer (where neither tool writes the layout), read through
 * load_checked_pcx and compared with what pcxtoppm decodes; malformed files
 * of each layout refused with their reason; files cut short read as damaged;
 * and the size the header claims. pcxtoppm reads no uncompressed file: those
 * are compared with its decoding of the same picture run-length encoded. */
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "bmp_pcx_fixtures.h"
#include "formats_internal.h"

namespace {

// The depths given to set_color_depth before a file is loaded: 8 for pictures compared through
// their palette, 32 for those with 3 or 4 planes of 8 bits.
const int PALETTE_DEPTH = 8, TRUECOLOUR_DEPTH = 32;
// How many bits of a colour component count_differences is told to compare. Allegro's palette
// components run from 0 to 63, so an 8-bit picture is held to 6 bits and a truecolour one to the
// full 8.
const int PALETTE_BITS = 6, FULL_BITS = 8;
const size_t HEADER_SIZE = 128;
// Byte offsets in the header. The first three fields are one byte wide, so with_byte can change
// them; bytes per line is a little-endian 16-bit value and needs with_le16.
const size_t ENCODING_FIELD = 2, BITS_FIELD = 3, PLANES_FIELD = 65, BYTES_PER_LINE_FIELD = 66;

/* A picture for our own writer: each pixel's index (or, at 8 bits, the
   sample of plane p). */
using SAMPLE_PROC = std::function<int(int x, int y, int p)>;

// The tests fill this by position, so the order of the fields matters: {5, 1, 1, 4, 13, 7, 8, map,
// 3, 5} is version 5, run-length encoded, 4 planes of 1 bit, 13 x 7 pixels, 8 bytes per line, with
// its window starting at (3, 5).
struct OWN_PCX {
   int version, encoding, bits, planes, w, h;
   int bytes_per_line; /* 0: the fewest, made even */
   BYTES colour_map;   /* up to 48 bytes; the rest of the map is 0 */
   // The window's first column and row. The header's last column and row are derived from these
   // and the size, so moving the window leaves the picture as it is.
   int xmin, ymin;
};

// Appends to out, which already holds the header when own_pcx calls this. 100 equal bytes v become
// FF v (63 of them) and E5 v (the other 37).
void put_runs(BYTES *out, const BYTES &raster)
{
   size_t i = 0;
   while (i < raster.size()) {
      size_t n = 1;
      // A run stops at 63 because its count has to fit in the low six bits of the count byte,
      // below the two set bits that mark it.
      while (i + n < raster.size() && raster[i + n] == raster[i] && n < 63)
         n++;
      // A single byte of C0 or more would be taken for a count, so it is written as a run of one:
      // C5 becomes C1 C5, while a single 15 stays as it is.
      if (n > 1 || raster[i] >= 0xC0)
         out->push_back(static_cast<unsigned char>(0xC0 | n));
      out->push_back(raster[i]);
      i += n;
   }
}

int fewest_bytes_per_line(const OWN_PCX &f)
{
   // Rounds the bits up to whole bytes, then up to an even number: 13 pixels of 1 bit take 2
   // bytes, 13 of 4 bits take 7 and are given 8, 13 of 8 bits are given 14.
   const int n = (f.w * f.bits + 7) / 8;
   return n + (n & 1);
}

/* The raster, row by row and plane by plane within a row; runs are made over
   the whole raster, so that they go on across planes and rows. */
BYTES own_raster(const OWN_PCX &f, const SAMPLE_PROC &sample)
{
   // A bytes_per_line given by the caller must hold w pixels, since the row is indexed below
   // without a check. Files with too few are made by changing the header of a good file
   // afterwards.
   const int bpl = f.bytes_per_line ? f.bytes_per_line : fewest_bytes_per_line(f);
   BYTES raster;
   for (int y = 0; y < f.h; y++) {
      for (int p = 0; p < f.planes; p++) {
         // A new zeroed row for each plane: the packed pixels are ORed into it, and the bytes
         // beyond the last pixel stay 0 as padding.
         BYTES row(static_cast<size_t>(bpl), 0);
         for (int x = 0; x < f.w; x++) {
            if (f.bits == 8) {
               // The cast keeps the low 8 bits, so a sample function may go past 255 and wrap
               // round.
               row[static_cast<size_t>(x)] = static_cast<unsigned char>(sample(x, y, p));
            } else {
               // With several planes, plane p takes bit p of the index, the lowest bit in plane 0:
               // index 10 (binary 1010) sets its pixel in planes 1 and 3. With one plane the whole
               // index is packed. It is not masked there, so a test that compares pixels has to
               // keep it below 1 << bits or it spills into the pixel to its left.
               const int v = f.planes > 1 ? (sample(x, y, 0) >> p) & 1 : sample(x, y, 0);
               const int bit = x * f.bits;
               // The leftmost pixel goes in the highest bits. At 2 bits a pixel, x = 5 starts at
               // bit 10, which is byte 1 with a shift of 8 - 2 - 2 = 4.
               row[static_cast<size_t>(bit / 8)] |=
                  static_cast<unsigned char>(v << (8 - f.bits - bit % 8));
            }
         }
         raster.insert(raster.end(), row.begin(), row.end());
      }
   }
   return raster;
}

// Builds a whole file in memory: the header from f, the raster of own_raster in the chosen
// encoding, then tail byte for byte. The tail is not run-length encoded, so a palette put there
// keeps its fixed length.
BYTES own_pcx(const OWN_PCX &f, const SAMPLE_PROC &sample, const BYTES &tail = {})
{
   BYTES bytes(HEADER_SIZE, 0);
   // The byte that marks the file as PCX; the tests change it to get "not a PCX image".
   bytes[0] = 10;
   bytes[1] = static_cast<unsigned char>(f.version);
   bytes[ENCODING_FIELD] = static_cast<unsigned char>(f.encoding);
   bytes[BITS_FIELD] = static_cast<unsigned char>(f.bits);
   set_le16(&bytes, 4, static_cast<unsigned>(f.xmin));
   set_le16(&bytes, 6, static_cast<unsigned>(f.ymin));
   // The last column and row are inclusive, hence the - 1: 13 pixels starting at 3 end at 15.
   set_le16(&bytes, 8, static_cast<unsigned>(f.xmin + f.w - 1));
   set_le16(&bytes, 10, static_cast<unsigned>(f.ymin + f.h - 1));
   // The map takes bytes 16 to 63. The limit of 48 keeps a longer colour_map from running into the
   // fields after it, such as the plane count at 65.
   for (size_t i = 0; i < f.colour_map.size() && i < 48; i++)
      bytes[16 + i] = f.colour_map[i];
   bytes[PLANES_FIELD] = static_cast<unsigned char>(f.planes);
   // The same choice as in own_raster; the two must agree, or the header would describe rows of
   // another length than those written.
   set_le16(&bytes, BYTES_PER_LINE_FIELD,
            static_cast<unsigned>(f.bytes_per_line ? f.bytes_per_line : fewest_bytes_per_line(f)));
   bytes[68] = 1;
   const BYTES raster = own_raster(f, sample);
   if (f.encoding == 1)
      put_runs(&bytes, raster);
   else
      bytes.insert(bytes.end(), raster.begin(), raster.end());
   bytes.insert(bytes.end(), tail.begin(), tail.end());
   return bytes;
}

/* A map of 16 colours unlike the standard palette's. */
BYTES colour_map()
{
   BYTES map;
   // Each component stays within a byte without wrapping: entry 15 is (240, 60, 108).
   for (int i = 0; i < 16; i++)
      map.insert(map.end(),
                 {static_cast<unsigned char>(i * 16), static_cast<unsigned char>(255 - i * 13),
                  static_cast<unsigned char>(i * 7 + 3)});
   return map;
}

/* The 256-colour palette after the pixels of an 8-bit file, with its mark. */
BYTES palette_256()
{
   // With its mark the tail is 1 + 256 * 3 = 769 bytes long, the distance from the end of the file
   // at which the mark is found.
   BYTES tail = {12};
   for (int i = 0; i < 256; i++)
      tail.insert(tail.end(), {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                               static_cast<unsigned char>(i / 2)});
   return tail;
}

int pattern_index(int x, int y, int colours)
{
   // The result is 0 to colours - 1 for coordinates that are not negative: at (7, 4) with 16
   // colours it is (3 + 12 + 5) % 16 = 4. The product term keeps rows from being plain shifts of
   // one another.
   return (x / 2 + y * 3 + (x * y) / 5) % colours;
}

// Takes the file by value and returns the changed copy, so one good file can serve many malformed
// cases and calls can be nested. The offset must lie inside the file.
BYTES with_byte(BYTES file, size_t at, unsigned char value)
{
   file[at] = value;
   return file;
}

BYTES with_le16(BYTES file, size_t at, unsigned value)
{
   set_le16(&file, at, value);
   return file;
}

/* An RGBA PAM of a pattern whose alpha goes from 0 to 255, for ImageMagick. */
BYTES rgba_pam(int w, int h)
{
   // The samples follow this text header directly, four bytes a pixel. The width must be at least
   // 2, as the alpha ramp divides by w - 1; at width 11 the pixel at x = 5 has alpha 1275 / 10 =
   // 127.
   const std::string head = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                            "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
   BYTES bytes(head.begin(), head.end());
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         bytes.insert(bytes.end(), {static_cast<unsigned char>(x * 37 + y * 11),
                                    static_cast<unsigned char>(x * 5 + y * 53),
                                    static_cast<unsigned char>(200 - x * 9),
                                    static_cast<unsigned char>((x * 255) / (w - 1))});
   return bytes;
}

class PcxLayoutsTest : public ScratchTest {
 protected:
   /* The file's header says bits in planes, encoded as given. */
   static void expect_layout(const BYTES &file, int encoding, int bits, int planes)
   {
      // Checked first because the lines below index the file up to byte 65. A failed ASSERT leaves
      // this helper but not the test that called it.
      ASSERT_GE(file.size(), HEADER_SIZE);
      EXPECT_EQ(file[ENCODING_FIELD], encoding);
      EXPECT_EQ(file[BITS_FIELD], bits);
      EXPECT_EQ(file[PLANES_FIELD], planes);
   }

   /* The file read with no reason, as pcxtoppm decodes the reference file. */
   void expect_read_as_netpbm(const std::string &file, const std::string &reference, int depth)
   {
      TEST_IMAGE expected;
      ASSERT_TRUE(decode_with_netpbm("pcxtoppm", reference, &expected)) << reference;
      // The colour depth is global Allegro state, so it is set before the load and does not depend
      // on what an earlier case left.
      set_color_depth(depth);
      PALETTE pal;
      REASON reason;
      // Cleared so that the level and text looked at afterwards come from this load.
      clear_reason(&reason);
      BITMAP *bmp = load_checked_pcx(file.c_str(), pal, &reason);
      ASSERT_NE(bmp, nullptr) << reason.text;
      EXPECT_EQ(reason.level, REASON_NONE) << reason.text;
      EXPECT_EQ(
         count_differences(bmp, pal, expected, depth == PALETTE_DEPTH ? PALETTE_BITS : FULL_BITS),
         0);
      destroy_bitmap(bmp);
   }

   /* The reason load_checked_pcx gives, and whether it read a picture. */
   std::string reason_of(const BYTES &file, int *level, BITMAP **picture = nullptr)
   {
      // The file stays in the scratch folder after the return, and FilesCutShortAreReadAsDamaged
      // loads it a second time. The next call overwrites it.
      write_bytes(path("f.pcx"), file);
      set_color_depth(PALETTE_DEPTH);
      PALETTE pal;
      REASON reason;
      clear_reason(&reason);
      BITMAP *bmp = load_checked_pcx(path("f.pcx").c_str(), pal, &reason);
      *level = reason.level;
      // A caller that passes picture gets the bitmap, or null, and must destroy it; otherwise it
      // is destroyed here. The palette is local and is lost either way.
      if (picture)
         *picture = bmp;
      else if (bmp)
         destroy_bitmap(bmp);
      return reason.text;
   }
};

/* Every layout ppmtopcx and ImageMagick write; their uncompressed files
   against their own run-length encoded twins. */
TEST_F(PcxLayoutsTest, ToolFilesReadAsNetpbmDecodesThem)
{
   // The last four columns are what the tool is expected to write and the depth to load it at. A
   // null twin means pcxtoppm can read the file itself.
   const struct {
      const char *name;
      int w, h, colours; /* of the picture; colours 0: a gradient; -1: RGBA */
      const char *command;
      const char *twin; /* the same picture run-length encoded, for files pcxtoppm cannot read */
      int encoding, bits, planes, depth;
   } cases[] = {
      {"mono", 13, 7, 2, "ppmtopcx", nullptr, 1, 1, 1, PALETTE_DEPTH},
      {"mono_packed", 21, 5, 2, "ppmtopcx -packed", nullptr, 1, 1, 1, PALETTE_DEPTH},
      {"cga", 13, 7, 4, "ppmtopcx -packed", nullptr, 1, 2, 1, PALETTE_DEPTH},
      {"packed_4bit_odd_bytes_per_line", 13, 7, 16, "ppmtopcx -packed", nullptr, 1, 4, 1,
       PALETTE_DEPTH},
      {"planes_2", 13, 7, 4, "ppmtopcx -planes=2", nullptr, 1, 1, 2, PALETTE_DEPTH},
      {"planes_3", 13, 7, 8, "ppmtopcx -planes=3", nullptr, 1, 1, 3, PALETTE_DEPTH},
      {"ega_planes_4", 13, 7, 16, "ppmtopcx", nullptr, 1, 1, 4, PALETTE_DEPTH},
      {"ega_planes_4_wide", 333, 4, 16, "ppmtopcx -planes=4", nullptr, 1, 1, 4, PALETTE_DEPTH},
      {"netpbm_8bit", 13, 7, 16, "ppmtopcx -8bit", nullptr, 1, 8, 1, PALETTE_DEPTH},
      {"netpbm_24bit", 11, 6, 0, "ppmtopcx -24bit", nullptr, 1, 8, 3, TRUECOLOUR_DEPTH},
      {"im_rgba", 11, 6, -1, "convert pam:- pcx:-", nullptr, 1, 8, 4, TRUECOLOUR_DEPTH},
      {"im_8bit_uncompressed", 13, 7, 200, "convert - -type Palette -compress None pcx:-",
       "convert - -type Palette pcx:-", 0, 8, 1, PALETTE_DEPTH},
      {"im_24bit_uncompressed", 11, 6, 0, "convert - -type TrueColor -compress None pcx:-",
       "convert - -type TrueColor pcx:-", 0, 8, 3, TRUECOLOUR_DEPTH},
      {"im_rgba_uncompressed", 11, 6, -1, "convert pam:- -compress None pcx:-",
       "convert pam:- pcx:-", 0, 8, 4, TRUECOLOUR_DEPTH},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      const std::string in = path("in.pnm"), file = path(std::string(c.name) + ".pcx");
      // A PNM from pattern_picture has no alpha, so the RGBA cases go in as a PAM.
      if (c.colours < 0)
         ASSERT_TRUE(write_bytes(in, rgba_pam(c.w, c.h)));
      else
         ASSERT_TRUE(write_pnm(in, pattern_picture(c.w, c.h, c.colours)));
      ASSERT_EQ(run_tool(words(c.command), in, file), 0);
      // Makes sure the tool wrote the layout the case is there for; had it picked another, the
      // comparison below could pass without testing that layout.
      expect_layout(read_bytes(file), c.encoding, c.bits, c.planes);
      std::string reference = file;
      if (c.twin) {
         reference = path("twin.pcx");
         ASSERT_EQ(run_tool(words(c.twin), in, reference), 0);
         // The twin must have the same bits and planes and differ in its encoding, so that the two
         // files hold the picture in the same layout.
         expect_layout(read_bytes(reference), 1, c.bits, c.planes);
      }
      expect_read_as_netpbm(file, reference, c.depth);
   }
}

/* The layouts and fields no tool here writes: version 0 files, all-black
   maps (pcxtoppm's standard palette), CGA, uncompressed planes, a window that
   does not start at 0, runs across planes and rows. */
TEST_F(PcxLayoutsTest, OwnFilesReadAsNetpbmDecodesThem)
{
   const BYTES map = colour_map();
   const SAMPLE_PROC sixteen = [](int x, int y, int) { return pattern_index(x, y, 16); };
   const SAMPLE_PROC runs = [](int x, int, int) { return x < 40 ? 15 : 0; };
   // Plane 3 gets a ramp of its own, and the three colour planes are 70 apart, so swapped planes
   // would show as differences.
   const SAMPLE_PROC rgba = [](int x, int y, int p) {
      return p == 3 ? (x * 41) % 256 : (x * 37 + y * 11 + p * 70) % 256;
   };
   const struct {
      const char *name;
      OWN_PCX pcx;
      SAMPLE_PROC sample;
      int colours, depth;
   } cases[] = {
      {"v0_mono_black_map", {0, 1, 1, 1, 13, 7, 0, {}, 0, 0}, sixteen, 2, PALETTE_DEPTH},
      {"v0_mono_map", {0, 1, 1, 1, 13, 7, 0, map, 0, 0}, sixteen, 2, PALETTE_DEPTH},
      {"v0_planes_4_black_map", {0, 1, 1, 4, 13, 7, 0, {}, 0, 0}, sixteen, 16, PALETTE_DEPTH},
      {"v2_planes_4", {2, 1, 1, 4, 13, 7, 0, map, 0, 0}, sixteen, 16, PALETTE_DEPTH},
      {"v3_planes_3_black_map", {3, 1, 1, 3, 13, 7, 0, {}, 0, 0}, sixteen, 8, PALETTE_DEPTH},
      {"v4_planes_2", {4, 1, 1, 2, 13, 7, 0, map, 0, 0}, sixteen, 4, PALETTE_DEPTH},
      {"v5_cga_black_map", {5, 1, 2, 1, 13, 7, 0, {}, 0, 0}, sixteen, 4, PALETTE_DEPTH},
      {"v5_cga_map", {5, 1, 2, 1, 13, 7, 0, map, 0, 0}, sixteen, 4, PALETTE_DEPTH},
      {"v5_4bit_black_map", {5, 1, 4, 1, 13, 7, 0, {}, 0, 0}, sixteen, 16, PALETTE_DEPTH},
      {"wide_rows_window_at_3_5", {5, 1, 1, 4, 13, 7, 8, map, 3, 5}, sixteen, 16, PALETTE_DEPTH},
      {"runs_across_planes_and_rows", {5, 1, 1, 4, 44, 5, 6, {}, 0, 0}, runs, 16, PALETTE_DEPTH},
      {"v5_8bit_4_planes", {5, 1, 8, 4, 13, 7, 0, {}, 0, 0}, rgba, 256, TRUECOLOUR_DEPTH},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      const SAMPLE_PROC sample = c.sample;
      const int colours = c.colours;
      // Brings the sample into the range the layout can hold: the 16-colour pattern taken modulo 2
      // fits a 1-bit pixel, modulo 4 a 2-bit one. For 256 colours it changes nothing, since those
      // samples are already below 256.
      const SAMPLE_PROC limited = [sample, colours](int x, int y, int p) {
         return sample(x, y, p) % colours;
      };
      // The encoding in the table is replaced here, so each layout is tested both ways. With 1 the
      // file and its twin are the same bytes; with 0 the twin stands in for the uncompressed file
      // when pcxtoppm decodes.
      for (int encoding : {1, 0}) {
         SCOPED_TRACE(encoding);
         OWN_PCX pcx = c.pcx;
         pcx.encoding = encoding;
         write_bytes(path("own.pcx"), own_pcx(pcx, limited));
         pcx.encoding = 1;
         write_bytes(path("twin.pcx"), own_pcx(pcx, limited));
         expect_read_as_netpbm(path("own.pcx"), path("twin.pcx"), c.depth);
      }
   }
}

/* An uncompressed 8-bit file keeps its palette right after the pixels, or
   769 bytes before its end with anything between. */
TEST_F(PcxLayoutsTest, UncompressedPaletteIsFoundWhereWritersPutIt)
{
   // 14 bytes per line for 13 pixels leave a padding byte in each row, so the raster ends at 128 +
   // 14 * 7 = 226, and a reader that counted pixels instead of bytes would look for the palette
   // too early.
   const OWN_PCX pcx = {5, 0, 8, 1, 13, 7, 14, {}, 0, 0};
   const SAMPLE_PROC sample = [](int x, int y, int) { return x * 19 + y; };
   BYTES twin_pcx = own_pcx({5, 1, 8, 1, 13, 7, 14, {}, 0, 0}, sample, palette_256());
   write_bytes(path("twin.pcx"), twin_pcx);
   // Three bytes before the palette move its mark from 226 to 229, so it no longer follows the
   // pixels but is still 769 bytes from the end (998 - 769 = 229).
   BYTES padded = {0, 0, 0};
   const BYTES palette = palette_256();
   padded.insert(padded.end(), palette.begin(), palette.end());
   for (const BYTES &tail : {palette, padded}) {
      write_bytes(path("own.pcx"), own_pcx(pcx, sample, tail));
      expect_read_as_netpbm(path("own.pcx"), path("twin.pcx"), PALETTE_DEPTH);
   }
}

/* Each malformed file is refused with what is wrong with it. */
TEST_F(PcxLayoutsTest, MalformedFilesAreRefusedWithTheirReason)
{
   const SAMPLE_PROC sixteen = [](int x, int y, int) { return pattern_index(x, y, 16); };
   // The good files the cases below are made from. Their header fields are changed after the
   // raster is written, so the data no longer has to match what the header claims.
   const BYTES ega = own_pcx({5, 1, 1, 4, 40, 7, 0, {}, 0, 0}, sixteen);
   const BYTES mono = own_pcx({5, 1, 1, 1, 40, 7, 0, {}, 0, 0}, sixteen);
   const BYTES cga = own_pcx({5, 1, 2, 1, 13, 7, 0, {}, 0, 0}, sixteen);
   const BYTES packed = own_pcx({5, 1, 4, 1, 13, 7, 0, {}, 0, 0}, sixteen);
   const BYTES plain8 = own_pcx({5, 0, 8, 1, 13, 7, 0, {}, 0, 0}, sixteen, palette_256());
   const BYTES rgba = own_pcx({5, 1, 8, 4, 13, 7, 0, {}, 0, 0}, sixteen);
   BYTES no_mark = plain8;
   // The palette tail ends the file, so 769 bytes before the end is its mark; the 768 colour bytes
   // are still there.
   no_mark[no_mark.size() - 769] = 0;
   // Several cases change two fields so that the intended check is the one that refuses. 65536
   // mono pixels need 8192 bytes, so that row length is given and the width is what is wrong.
   // 65535 bytes in 2001 rows are about 131 million, against 8192 * 8192, about 67 million. An
   // xmin of 100 with an xmax of 39 gives 39 - 100 + 1 = -60.
   const struct {
      const char *name;
      BYTES file;
      const char *reason;
   } cases[] = {
      {"2 planes of 4 bits", with_byte(packed, PLANES_FIELD, 2),
       "PCX with 2 planes of 4 bits is not read"},
      {"4 planes of 2 bits", with_byte(ega, BITS_FIELD, 2),
       "PCX with 4 planes of 2 bits is not read"},
      {"1 plane of 3 bits", with_byte(cga, BITS_FIELD, 3),
       "PCX with 1 plane of 3 bits is not read"},
      {"2 planes of 8 bits", with_byte(with_byte(ega, BITS_FIELD, 8), PLANES_FIELD, 2),
       "PCX with 2 planes of 8 bits is not read"},
      {"encoding 2", with_byte(ega, ENCODING_FIELD, 2), "PCX encoding 2 is not read"},
      {"mono rows too short", with_le16(mono, BYTES_PER_LINE_FIELD, 3),
       "bytes per line 3 is too few for 40 pixels of 1 bit"},
      {"EGA rows too short", with_le16(ega, BYTES_PER_LINE_FIELD, 4),
       "bytes per line 4 is too few for 40 pixels of 1 bit"},
      {"CGA rows too short", with_le16(cga, BYTES_PER_LINE_FIELD, 3),
       "bytes per line 3 is too few for 13 pixels of 2 bits"},
      {"packed rows too short", with_le16(packed, BYTES_PER_LINE_FIELD, 6),
       "bytes per line 6 is too few for 13 pixels of 4 bits"},
      {"8-bit rows too short", with_le16(plain8, BYTES_PER_LINE_FIELD, 12),
       "bytes per line 12 is too few for 13 pixels of 8 bits"},
      {"uncompressed 8-bit without a palette mark", no_mark,
       "has no 256-colour palette after its pixels"},
      {"9000 x 9000", with_le16(with_le16(ega, 8, 8999), 10, 8999),
       "claims 9000 x 9000 pixels, more than the 8192 x 8192 limit"},
      {"huge rows", with_le16(with_le16(mono, BYTES_PER_LINE_FIELD, 65535), 10, 2000),
       "claims 2001 rows of 65535 bytes, more than the 8192 x 8192 limit"},
      {"mono 65536 pixels wide", with_le16(with_le16(mono, 8, 65535), BYTES_PER_LINE_FIELD, 8192),
       "PCX rows of 65536 pixels are not read (65535 at most)"},
      {"true colour of 8192 x 8192 ending in its first row",
       with_le16(with_le16(with_le16(rgba, 8, 8191), 10, 8191), BYTES_PER_LINE_FIELD, 8192),
       "ends in row 1 of 8192, too early to make up the rest of a picture this large"},
      {"xmin after xmax", with_le16(ega, 4, 100), "claims -60 x 7 pixels, a size no image has"},
      {"header cut short", BYTES(ega.begin(), ega.begin() + 100), "ends in its header"},
      {"not a PCX file", with_byte(ega, 0, 0x42), "not a PCX image"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      int level = 0;
      EXPECT_EQ(reason_of(c.file, &level), c.reason);
      EXPECT_EQ(level, REASON_REFUSED);
      // The same bytes checked in memory must be turned down too, here with no REASON to fill in.
      EXPECT_EQ(pcx_data_is_safe(c.file.data(), c.file.size(), nullptr), 0);
   }
}

/* A file of the new layouts cut short is read: the rows it holds as they
   are, those after the row it ends in index 0, the palette entries it lacks
   black; damage noted. */
TEST_F(PcxLayoutsTest, FilesCutShortAreReadAsDamaged)
{
   const BYTES map = colour_map();
   // Indices run from 1 to 15, so a pixel that was read cannot be mistaken for the index 0 of the
   // rows that were lost.
   const SAMPLE_PROC sample = [](int x, int y, int) { return 1 + pattern_index(x, y, 15); };
   const struct {
      const char *name;
      OWN_PCX pcx;
      BYTES tail;
      // Counted from the start of the file. In the 8-bit case, 14 * 4 + 3 bytes after the header
      // are four whole rows and three bytes of the fifth.
      size_t cut_to; /* bytes kept */
      const char *reason;
      // The number of whole rows before the cut, which is also the y of the row the file ends in.
      int rows_kept;
      // Set where the palette follows the pixels and the cut removes it, so that 256 black entries
      // are expected.
      int black_palette;
   } cases[] = {
      /* rows of 4 planes of 2 bytes, uncompressed: two of its planes in row 3 */
      {"EGA in row 3",
       {5, 0, 1, 4, 13, 7, 0, map, 0, 0},
       {},
       HEADER_SIZE + 2 * 8 + 4,
       "ends in row 3 of 7",
       2,
       0},
      {"mono in row 1",
       {5, 1, 1, 1, 13, 7, 0, map, 0, 0},
       {},
       HEADER_SIZE,
       "ends in row 1 of 7",
       0,
       0},
      {"8-bit in row 5",
       {5, 0, 8, 1, 13, 7, 14, {}, 0, 0},
       palette_256(),
       HEADER_SIZE + 14 * 4 + 3,
       "ends in row 5 of 7",
       4,
       1},
      {"8-bit before its palette",
       {5, 0, 8, 1, 13, 7, 14, {}, 0, 0},
       palette_256(),
       HEADER_SIZE + 14 * 7,
       "ends before its 256-colour palette",
       7,
       1},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      OWN_PCX whole = c.pcx;
      whole.encoding = 1;
      write_bytes(path("whole.pcx"), own_pcx(whole, sample, c.tail));
      TEST_IMAGE expected;
      ASSERT_TRUE(decode_with_netpbm("pcxtoppm", path("whole.pcx"), &expected));
      BYTES file = own_pcx(c.pcx, sample, c.tail);
      // resize would pad a shorter file with zeros instead of cutting it.
      ASSERT_LT(c.cut_to, file.size());
      file.resize(c.cut_to);
      int level = 0;
      BITMAP *bmp = nullptr;
      EXPECT_EQ(reason_of(file, &level, &bmp), c.reason);
      EXPECT_EQ(level, REASON_DAMAGED);
      ASSERT_NE(bmp, nullptr);
      PALETTE pal;
      REASON ignored;
      clear_reason(&ignored);
      // reason_of does not hand back its palette, so this first bitmap is dropped and f.pcx loaded
      // again with a palette the test can look at. The depth is still the 8 bits that reason_of
      // set.
      destroy_bitmap(bmp);
      bmp = load_checked_pcx(path("f.pcx").c_str(), pal, &ignored);
      ASSERT_NE(bmp, nullptr);
      for (int y = 0; y < c.pcx.h; y++) {
         for (int x = 0; x < c.pcx.w; x++) {
            // The row the file ends in, y == rows_kept, is left unchecked, as it may hold part of
            // its pixels or planes.
            if (y < c.rows_kept) {
               EXPECT_EQ(getpixel(bmp, x, y), sample(x, y, 0)) << x << "," << y;
            } else if (y > c.rows_kept) {
               EXPECT_EQ(getpixel(bmp, x, y), 0) << x << "," << y;
            }
         }
      }
      for (int i = 0; i < 256; i++) {
         // The header's map covers 2 entries for mono and 16 for four planes. For 8-bit cases
         // black_palette must be set: it also keeps the next line from indexing past the 48 bytes
         // of map.
         const bool used = i < (1 << (c.pcx.bits * c.pcx.planes)) && !c.black_palette;
         // The map holds 8-bit components and the palette 6-bit ones: 240 becomes 60.
         const int r = used ? map[static_cast<size_t>(i) * 3] >> 2 : 0;
         EXPECT_EQ(pal[i].r, r) << i;
         if (!used) {
            EXPECT_EQ(pal[i].r + pal[i].g + pal[i].b, 0) << i;
         }
      }
      destroy_bitmap(bmp);
   }
}

/* The 8-bit and 24-bit files Allegro reads itself keep its behaviour: cut
   short, they are refused as they were, now with the reason. */
TEST_F(PcxLayoutsTest, AllegroLayoutsCutShortAreRefused)
{
   const SAMPLE_PROC sample = [](int x, int y, int p) { return x * 19 + y + p * 50; };
   for (const BYTES &whole : {own_pcx({5, 1, 8, 1, 13, 7, 14, {}, 0, 0}, sample, palette_256()),
                              own_pcx({5, 1, 8, 3, 13, 7, 14, {}, 0, 0}, sample)}) {
      // 40 bytes of run-length data end in the third row of the 8-bit file but still in the first
      // row of the three-plane one.
      const BYTES cut(whole.begin(), whole.begin() + HEADER_SIZE + 40);
      int level = 0;
      // The first 12 characters are the text up to the row number, which differs between the two
      // files.
      EXPECT_EQ(reason_of(cut, &level).substr(0, 12), "ends in row ");
      EXPECT_EQ(level, REASON_REFUSED);
   }
}

/* An 8-bit file of Allegro's layout whose palette is missing or cut short
   keeps the picture Allegro makes of it, and is said to be damaged. */
TEST_F(PcxLayoutsTest, AllegroEightBitFileWithoutItsPaletteIsReadAsDamaged)
{
   const SAMPLE_PROC sample = [](int x, int y, int) { return x * 19 + y; };
   const BYTES whole = own_pcx({5, 1, 8, 1, 13, 7, 14, {}, 0, 0}, sample, palette_256());
   // The encoded raster has no fixed length, so its end is found by taking the 769 bytes of the
   // palette tail off the file.
   const size_t pixels_end = whole.size() - palette_256().size();
   BYTES stray(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(pixels_end));
   // The first byte after the pixels is 1, not the mark 12.
   stray.insert(stray.end(), {1, 2, 3});
   // The cuts count from the end of the pixels: + 1 keeps the mark, and + 385 keeps the mark and
   // 384 bytes, which are 128 of the 256 colours.
   const struct {
      const char *name;
      BYTES file;
      const char *reason;
   } cases[] = {
      {"whole", whole, ""},
      {"no palette", BYTES(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(pixels_end)),
       "ends before its 256-colour palette"},
      {"the mark alone",
       BYTES(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(pixels_end) + 1),
       "ends in its 256-colour palette"},
      {"half a palette",
       BYTES(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(pixels_end) + 385),
       "ends in its 256-colour palette"},
      {"bytes but no mark", stray, "has no 256-colour palette after its pixels"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      int level = 0;
      BITMAP *bmp = nullptr;
      EXPECT_EQ(reason_of(c.file, &level, &bmp), c.reason);
      EXPECT_EQ(level, c.reason[0] ? REASON_DAMAGED : REASON_NONE);
      ASSERT_NE(bmp, nullptr);
      // Whatever became of the palette, the indices must be whole. They go up to 12 * 19 + 6 =
      // 234, so they fit in a byte unwrapped.
      for (int y = 0; y < 7; y++) {
         for (int x = 0; x < 13; x++)
            EXPECT_EQ(getpixel(bmp, x, y), sample(x, y, 0)) << x << "," << y;
      }
      destroy_bitmap(bmp);
   }
}

/* The size reader gives the header's window, even one beyond the limit,
   without reading the pixels. */
TEST_F(PcxLayoutsTest, SizeReaderReadsTheWindow)
{
   const SAMPLE_PROC sixteen = [](int x, int y, int) { return pattern_index(x, y, 16); };
   // The window runs from (7, 9) to (646, 358), so a reader that took the last column plus one for
   // the width would give 647, not 640.
   const BYTES ega = own_pcx({5, 1, 1, 4, 640, 350, 0, {}, 7, 9}, sixteen);
   // In the oversized case the window still starts at (7, 9): 9006 - 7 + 1 and 9008 - 9 + 1 are
   // both 9000. The last case is one byte short of a header.
   const struct {
      const char *name;
      BYTES file;
      int result, w, h;
   } cases[] = {
      {"EGA screen", ega, 0, 640, 350},
      {"header only, beyond the limit",
       with_le16(with_le16(BYTES(ega.begin(), ega.begin() + HEADER_SIZE), 8, 9006), 10, 9008), 0,
       9000, 9000},
      {"not a PCX file", with_byte(ega, 0, 'B'), -1, 0, 0},
      {"header cut short", BYTES(ega.begin(), ega.begin() + 127), -1, 0, 0},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      write_bytes(path("s.pcx"), c.file);
      int w = 0, h = 0;
      REASON reason;
      clear_reason(&reason);
      ASSERT_EQ(read_pcx_size(path("s.pcx").c_str(), &w, &h, &reason), c.result);
      EXPECT_EQ(reason.level, c.result == 0 ? REASON_NONE : REASON_REFUSED);
      if (c.result == 0) {
         EXPECT_EQ(w, c.w);
         EXPECT_EQ(h, c.h);
      }
   }
   // A file that cannot be opened gives -1 as well, with the system's own error text as the
   // reason.
   int w = 0, h = 0;
   REASON reason;
   clear_reason(&reason);
   EXPECT_EQ(read_pcx_size(path("none.pcx").c_str(), &w, &h, &reason), -1);
   EXPECT_STREQ(reason.text, "No such file or directory");
}

} // namespace
