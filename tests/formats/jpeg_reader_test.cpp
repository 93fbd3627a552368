/* The JPEG reader, compared with libjpeg-turbo's own djpeg on files that cjpeg
 * makes from generated pictures: quantized pixels and colour map at 8 bits,
 * grey levels, the packing of the other colour depths, files cut short, and
 * every file libjpeg cannot decode. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <jerror.h>
#include <jpeglib.h>

#include "formats_internal.h"
#include "reader_fixtures.h"

/* Fault injection. libjpeg raises no fatal error from the data while it hands
 * out the rows of a file (every scan of a multi-scan file is read before the
 * first row), so this stands in for the library's jpeg_read_scanlines: with
 * scanline_failure_at set, the call for that row raises a fatal error as the
 * library would, after the bitmap and the row buffer have been made. */
static int scanline_failure_at = -1;
static int scanline_failures = 0;

extern "C" JDIMENSION jpeg_read_scanlines(j_decompress_ptr cinfo, JSAMPARRAY scanlines,
                                          JDIMENSION max_lines)
{
   using READ_SCANLINES = JDIMENSION (*)(j_decompress_ptr, JSAMPARRAY, JDIMENSION);
   static const READ_SCANLINES library_read =
      reinterpret_cast<READ_SCANLINES>(dlsym(RTLD_NEXT, "jpeg_read_scanlines"));
   if (scanline_failure_at >= 0 &&
       cinfo->output_scanline == static_cast<JDIMENSION>(scanline_failure_at)) {
      scanline_failures++;
      cinfo->err->msg_code = JERR_BAD_HUFF_TABLE;
      cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
   }
   return library_read(cinfo, scanlines, max_lines);
}

namespace {

const char premature_end[] = "Premature end of JPEG file\n";

/* The caller's palette, every byte of it set to a known value. */
void seed_palette(RGB *pal)
{
   for (int i = 0; i < PAL_SIZE; i++) {
      pal[i].r = static_cast<unsigned char>(i % 64);
      pal[i].g = static_cast<unsigned char>((i + 21) % 64);
      pal[i].b = static_cast<unsigned char>((i + 42) % 64);
      pal[i].filler = 0x5A;
   }
}

unsigned char six_bits(int v)
{
   return static_cast<unsigned char>(v * 63 / 255);
}

/* The offset of a marker segment's FF byte, walking the segments from SOI,
 * or 0 when the file has none before its scan data. */
size_t find_segment(const BYTES &jpeg, unsigned char marker)
{
   size_t at = 2;
   while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
      if (jpeg[at + 1] == marker)
         return at;
      if (jpeg[at + 1] == 0xDA)
         return 0;
      at += 2 + (static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3]);
   }
   return 0;
}

/* The pixel that Allegro's current shifts give at 15 or 16 bits. */
int packed_pixel(int depth, int r, int g, int b)
{
   if (depth == 15)
      return (r >> 3) << _rgb_r_shift_15 | (g >> 3) << _rgb_g_shift_15 |
             (b >> 3) << _rgb_b_shift_15;
   return (r >> 3) << _rgb_r_shift_16 | (g >> 2) << _rgb_g_shift_16 | (b >> 3) << _rgb_b_shift_16;
}

/* A layout of 15- and 16-bit pixels: red, green and blue shifts of each. */
struct SHIFTS {
   int r15, g15, b15, r16, g16, b16;
};

SHIFTS current_shifts()
{
   return {_rgb_r_shift_15, _rgb_g_shift_15, _rgb_b_shift_15,
           _rgb_r_shift_16, _rgb_g_shift_16, _rgb_b_shift_16};
}

void set_shifts(const SHIFTS &s)
{
   _rgb_r_shift_15 = s.r15;
   _rgb_g_shift_15 = s.g15;
   _rgb_b_shift_15 = s.b15;
   _rgb_r_shift_16 = s.r16;
   _rgb_g_shift_16 = s.g16;
   _rgb_b_shift_16 = s.b16;
}

/* Allegro 4.4 starts with blue in the high bits; the layout with red high is
 * what a display driver may set instead. */
const SHIFTS allegro_default_shifts = {0, 5, 10, 0, 5, 11};
const SHIFTS red_high_shifts = {10, 5, 0, 11, 5, 0};

/* The bytes one pixel of the given depth has in memory, from 8-bit R, G, B. */
BYTES pixel_memory(int depth, int r, int g, int b)
{
   if (depth == 24)
      return {static_cast<unsigned char>(b), static_cast<unsigned char>(g),
              static_cast<unsigned char>(r)};
   if (depth == 32)
      return {static_cast<unsigned char>(b), static_cast<unsigned char>(g),
              static_cast<unsigned char>(r), 0};
   const int p = packed_pixel(depth, r, g, b);
   return {static_cast<unsigned char>(p & 0xFF), static_cast<unsigned char>(p >> 8)};
}

class JpegReaderTest : public ScratchTest {
 protected:
   void SetUp() override
   {
      ScratchTest::SetUp();
      startup_shifts = current_shifts();
      set_color_depth(8);
      seed_palette(before);
      seed_palette(pal);
   }

   void TearDown() override
   {
      set_shifts(startup_shifts);
      set_color_depth(8);
      ScratchTest::TearDown();
   }

   /* cjpeg with the given options on a PPM (or PGM) of the picture. */
   std::string make_jpeg(const std::string &name, const TEST_IMAGE &image,
                         const std::string &options = "")
   {
      const std::string in = path(name + (image.channels == 1 ? ".pgm" : ".ppm"));
      const std::string out = path(name + ".jpg");
      EXPECT_TRUE(write_pnm(in, image));
      std::vector<std::string> args = {"cjpeg"};
      for (const std::string &option : words(options))
         args.push_back(option);
      args.insert(args.end(), {"-outfile", out, in});
      EXPECT_EQ(run_tool(args), 0) << options;
      return out;
   }

   /* djpeg with the given options; its output file read back. */
   TEST_IMAGE djpeg(const std::string &jpeg, const std::string &options)
   {
      const std::string out = jpeg + ".out";
      TEST_IMAGE image;
      std::vector<std::string> args = {"djpeg"};
      for (const std::string &option : words(options))
         args.push_back(option);
      args.insert(args.end(), {"-outfile", out, jpeg});
      /* djpeg ends with status 2 after a warning. */
      const int status = run_tool(args);
      EXPECT_TRUE(status == 0 || status == 2) << options;
      const bool bmp = options.find("-bmp") != std::string::npos;
      EXPECT_TRUE(bmp ? read_bmp8(out, &image) : read_pnm(out, &image)) << options;
      return image;
   }

   /* load_jpeg_ex at the given depth into pal, with standard error captured
    * in errors; checks that no descriptor is left open. */
   BITMAP *load(const std::string &file, int greyscale = 0, int depth = 8)
   {
      const JPEG_LOAD_OPTIONS options = {greyscale};
      STDERR_CAPTURE capture;
      set_color_depth(depth);
      const int fds = open_fd_count();
      EXPECT_TRUE(start_stderr_capture(&capture, path("stderr.txt")));
      BITMAP *bmp = load_jpeg_ex(file.c_str(), pal, &options);
      errors = stop_stderr_capture(&capture);
      EXPECT_EQ(open_fd_count(), fds) << "a file was left open";
      set_color_depth(8);
      if (bmp) {
         EXPECT_EQ(bitmap_color_depth(bmp), depth);
      }
      return bmp;
   }

   bool pal_untouched() const
   {
      return memcmp(pal, before, sizeof(PALETTE)) == 0;
   }

   /* An 8-bit result against djpeg -colors 256 -bmp: the same indices, and
    * each map entry in 6 bits; the fillers stay as they were. */
   void expect_quantized_like_djpeg(BITMAP *bmp, const std::string &file)
   {
      const TEST_IMAGE want = djpeg(file, "-colors 256 -bmp");
      ASSERT_EQ(bmp->w, want.w);
      ASSERT_EQ(bmp->h, want.h);
      ASSERT_EQ(want.colormap.size(), 3u * PAL_SIZE);
      int wrong = 0;
      for (int y = 0; y < bmp->h; y++) {
         for (int x = 0; x < bmp->w; x++)
            wrong += bmp->line[y][x] != want.samples[static_cast<size_t>(y) * bmp->w + x];
      }
      EXPECT_EQ(wrong, 0) << "pixels that differ from djpeg";
      for (int i = 0; i < PAL_SIZE; i++) {
         EXPECT_EQ(pal[i].r, six_bits(want.colormap[i * 3])) << "entry " << i;
         EXPECT_EQ(pal[i].g, six_bits(want.colormap[i * 3 + 1])) << "entry " << i;
         EXPECT_EQ(pal[i].b, six_bits(want.colormap[i * 3 + 2])) << "entry " << i;
         EXPECT_EQ(pal[i].filler, before[i].filler);
      }
   }

   /* An 8-bit grey result: the grey levels of djpeg, and a grey ramp. */
   void expect_grey_like_djpeg(BITMAP *bmp, const std::string &file, const std::string &options)
   {
      const TEST_IMAGE want = djpeg(file, options);
      ASSERT_EQ(want.channels, 1);
      ASSERT_EQ(bmp->w, want.w);
      ASSERT_EQ(bmp->h, want.h);
      for (int y = 0; y < bmp->h; y++)
         ASSERT_EQ(memcmp(bmp->line[y], &want.samples[static_cast<size_t>(y * bmp->w)], bmp->w), 0)
            << "row " << y;
      for (int i = 0; i < PAL_SIZE; i++) {
         EXPECT_TRUE(pal[i].r == six_bits(i) && pal[i].g == six_bits(i) && pal[i].b == six_bits(i))
            << "entry " << i;
         EXPECT_EQ(pal[i].filler, before[i].filler);
      }
   }

   /* A result at 15, 16, 24 or 32 bits against djpeg's unquantized output,
    * packed with Allegro's default shifts. */
   void expect_packed_like_djpeg(BITMAP *bmp, const std::string &file, const std::string &options,
                                 int depth)
   {
      const TEST_IMAGE want = djpeg(file, options);
      ASSERT_EQ(bmp->w, want.w);
      ASSERT_EQ(bmp->h, want.h);
      const int bytes = (depth + 7) / 8;
      int wrong = 0;
      for (int y = 0; y < bmp->h; y++) {
         for (int x = 0; x < bmp->w; x++) {
            const unsigned char *s =
               &want.samples[(static_cast<size_t>(y) * bmp->w + x) * want.channels];
            const BYTES expected = want.channels == 1 ? pixel_memory(depth, s[0], s[0], s[0])
                                                      : pixel_memory(depth, s[0], s[1], s[2]);
            wrong += memcmp(bmp->line[y] + x * bytes, expected.data(), bytes) != 0;
         }
      }
      EXPECT_EQ(wrong, 0) << "pixels that differ from djpeg " << options;
      EXPECT_TRUE(pal_untouched());
   }

   SHIFTS startup_shifts;
   PALETTE before, pal;
   std::string errors;
};

TEST_F(JpegReaderTest, MissingFileGivesNull)
{
   EXPECT_EQ(load(path("none.jpg")), nullptr);
   EXPECT_EQ(load(path("no/folder.jpg")), nullptr);
   EXPECT_TRUE(pal_untouched());
   EXPECT_EQ(errors, "");
}

TEST_F(JpegReaderTest, FilesLibjpegCannotDecodeGiveNullSilently)
{
   const TEST_IMAGE picture = pattern_image(24, 16);
   const std::string sound = make_jpeg("sound", picture);
   const BYTES jpeg = read_bytes(sound);
   const std::string ppm = path("sound.ppm");
   ASSERT_EQ(run_tool({"convert", ppm, "-colorspace", "CMYK", path("ycck.jpg")}), 0);
   ASSERT_EQ(jpeg_colour_space(path("ycck.jpg")), JCS_YCCK);
   ASSERT_TRUE(write_cmyk_jpeg(path("cmyk.jpg"), 24, 16));
   ASSERT_EQ(jpeg_colour_space(path("cmyk.jpg")), JCS_CMYK);
   ASSERT_TRUE(write_bytes(path("empty.jpg"), {}));
   ASSERT_TRUE(write_bytes(path("text.jpg"), {'h', 'e', 'l', 'l', 'o', '\n'}));
   ASSERT_TRUE(write_bytes(path("soi.jpg"), {0xFF, 0xD8}));
   ASSERT_TRUE(write_bytes(path("header.jpg"), BYTES(jpeg.begin(), jpeg.begin() + 20)));

   const char *files[] = {"empty.jpg",  "text.jpg", "sound.ppm", "soi.jpg",
                          "header.jpg", "cmyk.jpg", "ycck.jpg"};
   for (const char *file : files) {
      for (int depth : {8, 16, 24, 32}) {
         for (int greyscale : {0, 1}) {
            SCOPED_TRACE(std::string(file) + " at " + std::to_string(depth) + " bits, greyscale " +
                         std::to_string(greyscale));
            seed_palette(pal);
            EXPECT_EQ(load(path(file), greyscale, depth), nullptr);
            EXPECT_TRUE(pal_untouched());
            const bool cut = std::string(file) == "header.jpg" || std::string(file) == "soi.jpg";
            EXPECT_EQ(errors, cut ? premature_end : "");
         }
      }
   }
}

TEST_F(JpegReaderTest, ColourAt8BitsIsQuantizedLikeDjpeg)
{
   const TEST_IMAGE picture = pattern_image(61, 47);
   const char *options[] = {
      "", "-progressive", "-sample 1x1", "-restart 1 -optimize", "-quality 20 -dct float", "-rgb"};
   int n = 0;
   for (const char *o : options) {
      SCOPED_TRACE(std::string("cjpeg ") + o);
      const std::string file = make_jpeg("colour" + std::to_string(n++), picture, o);
      seed_palette(pal);
      BITMAP *bmp = load(file);
      ASSERT_NE(bmp, nullptr);
      expect_quantized_like_djpeg(bmp, file);
      EXPECT_EQ(errors, "");
      destroy_bitmap(bmp);
   }
}

/* A progressive file whose last scan is repeated until the file holds the
 * given number of scans, each of them one more pass over the whole image. */
BYTES with_scans(const BYTES &progressive, int scans)
{
   std::vector<size_t> starts;
   for (size_t i = 0; i + 1 < progressive.size(); i++) {
      if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA)
         starts.push_back(i);
   }
   const size_t end = progressive.size() - 2; /* the EOI marker */
   BYTES file(progressive.begin(), progressive.begin() + static_cast<long>(end));
   const BYTES last_scan(progressive.begin() + static_cast<long>(starts.back()),
                         progressive.begin() + static_cast<long>(end));
   for (int n = static_cast<int>(starts.size()); n < scans; n++)
      file.insert(file.end(), last_scan.begin(), last_scan.end());
   file.insert(file.end(), {0xFF, 0xD9});
   return file;
}

TEST_F(JpegReaderTest, FilesOfEndlessScansAreRefused)
{
   const BYTES progressive = read_bytes(make_jpeg("prog", pattern_image(64, 48), "-progressive"));
   ASSERT_FALSE(progressive.empty());
   const struct {
      int scans;
      bool loads;
   } cases[] = {{30, true}, {100, true}, {101, false}, {1000, false}};
   for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.scans) + " scans");
      ASSERT_TRUE(write_bytes(path("scans.jpg"), with_scans(progressive, c.scans)));
      seed_palette(pal);
      BITMAP *bmp = load(path("scans.jpg"));
      EXPECT_EQ(bmp != nullptr, c.loads);
      if (bmp) {
         EXPECT_EQ(bmp->w, 64);
         destroy_bitmap(bmp);
      } else {
         EXPECT_TRUE(pal_untouched());
      }
   }
}

TEST_F(JpegReaderTest, GreyscaleOptionActsOnlyWhenExactlyOne)
{
   const std::string colour = make_jpeg("colour", pattern_image(40, 30));
   for (int greyscale : {0, -1, 2, 256}) {
      SCOPED_TRACE("greyscale " + std::to_string(greyscale));
      seed_palette(pal);
      BITMAP *bmp = load(colour, greyscale);
      ASSERT_NE(bmp, nullptr);
      expect_quantized_like_djpeg(bmp, colour);
      destroy_bitmap(bmp);
   }
   BITMAP *bmp = load(colour, 1);
   ASSERT_NE(bmp, nullptr);
   expect_grey_like_djpeg(bmp, colour, "-grayscale -pnm");
   destroy_bitmap(bmp);
}

TEST_F(JpegReaderTest, GreyFileGivesGreyLevelsAndRamp)
{
   TEST_IMAGE grey;
   grey.w = 37;
   grey.h = 29;
   grey.channels = 1;
   for (int i = 0; i < grey.w * grey.h; i++)
      grey.samples.push_back(static_cast<unsigned char>((i * 255 / (grey.w * grey.h)) ^ (i % 3)));
   const std::string file = make_jpeg("grey", grey);
   ASSERT_EQ(jpeg_colour_space(file), JCS_GRAYSCALE);
   for (int greyscale : {0, 1, 2}) {
      SCOPED_TRACE("greyscale " + std::to_string(greyscale));
      seed_palette(pal);
      BITMAP *bmp = load(file, greyscale);
      ASSERT_NE(bmp, nullptr);
      expect_grey_like_djpeg(bmp, file, "-pnm");
      destroy_bitmap(bmp);
   }
   const int entries[][2] = {{255, 63}, {128, 31}, {5, 1}, {4, 0}, {0, 0}};
   for (const auto &e : entries) {
      EXPECT_EQ(pal[e[0]].r, e[1]);
      EXPECT_EQ(pal[e[0]].g, e[1]);
      EXPECT_EQ(pal[e[0]].b, e[1]);
   }
}

TEST_F(JpegReaderTest, OtherDepthsPackLikeDjpegWithTheCurrentShifts)
{
   const SHIFTS s = current_shifts();
   ASSERT_EQ(memcmp(&s, &allegro_default_shifts, sizeof(s)), 0) << "Allegro's own start values";
   TEST_IMAGE grey;
   grey.w = 19;
   grey.h = 11;
   grey.channels = 1;
   for (int i = 0; i < grey.w * grey.h; i++)
      grey.samples.push_back(static_cast<unsigned char>(i * 37));
   const std::string colour = make_jpeg("colour", pattern_image(33, 21));
   const std::string grey_file = make_jpeg("grey", grey);
   struct CASE {
      const std::string &file;
      int greyscale;
      const char *djpeg_options;
   } cases[] = {{colour, 0, "-ppm"},
                {colour, 1, "-grayscale -pnm"},
                {colour, 2, "-ppm"},
                {grey_file, 0, "-pnm"}};
   for (const SHIFTS &shifts : {allegro_default_shifts, red_high_shifts}) {
      set_shifts(shifts);
      for (const CASE &c : cases) {
         for (int depth : {15, 16, 24, 32}) {
            SCOPED_TRACE(c.file + " greyscale " + std::to_string(c.greyscale) + " at " +
                         std::to_string(depth) + " bits, red shift " + std::to_string(shifts.r16));
            BITMAP *bmp = load(c.file, c.greyscale, depth);
            ASSERT_NE(bmp, nullptr);
            expect_packed_like_djpeg(bmp, c.file, c.djpeg_options, depth);
            destroy_bitmap(bmp);
         }
      }
   }
}

TEST_F(JpegReaderTest, KnownColoursPackToKnownBytes)
{
   struct CASE {
      unsigned char r, g, b;
      int depth;
      const SHIFTS &shifts;
      BYTES memory;
   } cases[] = {
      {255, 255, 255, 16, allegro_default_shifts, {0xFF, 0xFF}},
      {255, 255, 255, 15, allegro_default_shifts, {0xFF, 0x7F}},
      {255, 255, 255, 16, red_high_shifts, {0xFF, 0xFF}},
      {255, 255, 255, 15, red_high_shifts, {0xFF, 0x7F}},
      {1, 2, 3, 24, allegro_default_shifts, {3, 2, 1}},
      {1, 2, 3, 32, allegro_default_shifts, {3, 2, 1, 0}},
      {1, 2, 3, 24, red_high_shifts, {3, 2, 1}},
      {1, 2, 3, 32, red_high_shifts, {3, 2, 1, 0}},
      {255, 0, 0, 16, red_high_shifts, {0x00, 0xF8}},
      {255, 0, 0, 16, allegro_default_shifts, {0x1F, 0x00}},
      {0, 255, 0, 15, red_high_shifts, {0xE0, 0x03}},
      {0, 0, 255, 15, allegro_default_shifts, {0x00, 0x7C}},
   };
   for (const CASE &c : cases) {
      SCOPED_TRACE(std::to_string(c.depth) + " bits, red shift " + std::to_string(c.shifts.r16));
      set_shifts(c.shifts);
      TEST_IMAGE solid;
      solid.w = 8;
      solid.h = 8;
      solid.channels = 3;
      for (int i = 0; i < 64; i++)
         solid.samples.insert(solid.samples.end(), {c.r, c.g, c.b});
      /* RGB storage at quality 100 keeps a solid colour exactly. */
      const std::string file = make_jpeg("solid", solid, "-rgb -quality 100");
      const TEST_IMAGE decoded = djpeg(file, "-ppm");
      ASSERT_EQ(decoded.samples, solid.samples);
      BITMAP *bmp = load(file, 0, c.depth);
      ASSERT_NE(bmp, nullptr);
      const int bytes = (c.depth + 7) / 8;
      for (int x = 0; x < 8; x++)
         EXPECT_EQ(BYTES(bmp->line[7] + x * bytes, bmp->line[7] + (x + 1) * bytes), c.memory);
      EXPECT_TRUE(pal_untouched());
      destroy_bitmap(bmp);
   }
}

TEST_F(JpegReaderTest, FileCutShortLoadsWithOneWarning)
{
   const std::string file = make_jpeg("whole", pattern_image(64, 64));
   const BYTES whole = read_bytes(file);
   for (size_t size : {whole.size() * 2 / 3, whole.size() - 2, find_segment(whole, 0xDA) + 30}) {
      SCOPED_TRACE("cut at " + std::to_string(size) + " of " + std::to_string(whole.size()));
      const std::string cut = path("cut.jpg");
      ASSERT_TRUE(write_bytes(cut, BYTES(whole.begin(), whole.begin() + static_cast<long>(size))));
      seed_palette(pal);
      BITMAP *bmp = load(cut);
      ASSERT_NE(bmp, nullptr);
      EXPECT_EQ(errors, premature_end);
      expect_quantized_like_djpeg(bmp, cut);
      destroy_bitmap(bmp);
      seed_palette(pal);
      bmp = load(cut, 0, 24);
      ASSERT_NE(bmp, nullptr);
      EXPECT_EQ(errors, premature_end);
      expect_packed_like_djpeg(bmp, cut, "-ppm", 24);
      destroy_bitmap(bmp);
   }
}

/* A comment longer than the 4096-byte input block is skipped across blocks;
 * cut inside the comment, the skip meets the end of the file. */
TEST_F(JpegReaderTest, LongCommentIsSkippedAcrossBlocks)
{
   const std::string plain = make_jpeg("plain", pattern_image(30, 20));
   const std::string text = path("comment.txt");
   ASSERT_TRUE(write_bytes(text, BYTES(10000, 'c')));
   const std::string file = path("comment.jpg");
   ASSERT_EQ(run_tool({"wrjpgcom", "-cfile", text, plain}, "", file), 0);
   const BYTES bytes = read_bytes(file);
   ASSERT_GT(find_segment(bytes, 0xFE), 0u);
   BITMAP *bmp = load(file);
   ASSERT_NE(bmp, nullptr);
   EXPECT_EQ(errors, "");
   expect_quantized_like_djpeg(bmp, file);
   destroy_bitmap(bmp);

   const size_t cut = find_segment(bytes, 0xFE) + 6000;
   ASSERT_TRUE(
      write_bytes(path("cut.jpg"), BYTES(bytes.begin(), bytes.begin() + static_cast<long>(cut))));
   seed_palette(pal);
   EXPECT_EQ(load(path("cut.jpg")), nullptr) << "no image before the end";
   EXPECT_EQ(errors, premature_end);
   EXPECT_TRUE(pal_untouched());
}

/* A second frame header after the scan is a fatal error that libjpeg raises
 * in jpeg_finish_decompress, after the bitmap (and the row buffer, at the
 * deeper depths) has been made and the palette written. */
TEST_F(JpegReaderTest, FatalErrorAfterTheRowsGivesNull)
{
   const std::string file = make_jpeg("sound", pattern_image(32, 24));
   BYTES bytes = read_bytes(file);
   const size_t sof = find_segment(bytes, 0xC0);
   ASSERT_GT(sof, 0u);
   const size_t sof_size = 2 + (static_cast<size_t>(bytes[sof + 2]) << 8 | bytes[sof + 3]);
   const BYTES frame(bytes.begin() + static_cast<long>(sof),
                     bytes.begin() + static_cast<long>(sof + sof_size));
   bytes.insert(bytes.end() - 2, frame.begin(), frame.end());
   ASSERT_TRUE(write_bytes(path("twice.jpg"), bytes));

   BITMAP *sound = load(file);
   ASSERT_NE(sound, nullptr);
   destroy_bitmap(sound);
   PALETTE sound_pal;
   memcpy(sound_pal, pal, sizeof(PALETTE));

   seed_palette(pal);
   EXPECT_EQ(load(path("twice.jpg")), nullptr);
   EXPECT_EQ(memcmp(pal, sound_pal, sizeof(PALETTE)), 0) << "the palette was already written";
   EXPECT_EQ(errors, "");
   for (int depth : {15, 16, 24, 32}) {
      seed_palette(pal);
      EXPECT_EQ(load(path("twice.jpg"), 0, depth), nullptr);
      EXPECT_TRUE(pal_untouched());
   }
}

/* A fatal error while the rows are read, at every depth: the bitmap and, at
 * the deeper depths, the row buffer are released once (the sanitizer build
 * checks both), the stream is closed and the palette is left alone. */
TEST_F(JpegReaderTest, FatalErrorWhileReadingRowsReleasesEverything)
{
   const std::string file = make_jpeg("sound", pattern_image(24, 18));
   for (int row : {0, 7, 17}) {
      for (int depth : {8, 15, 16, 24, 32}) {
         SCOPED_TRACE("row " + std::to_string(row) + " at " + std::to_string(depth) + " bits");
         seed_palette(pal);
         scanline_failure_at = row;
         scanline_failures = 0;
         BITMAP *bmp = load(file, 0, depth);
         scanline_failure_at = -1;
         EXPECT_EQ(scanline_failures, 1);
         EXPECT_EQ(bmp, nullptr);
         EXPECT_TRUE(pal_untouched());
         EXPECT_EQ(errors, "");
      }
   }
   BITMAP *bmp = load(file);
   EXPECT_NE(bmp, nullptr) << "the same file without the fault loads";
   destroy_bitmap(bmp);
}

/* A frame header can claim 65500 x 65500 pixels in a file of a few hundred
 * bytes. Where that many bytes overflow create_bitmap's int arithmetic, the
 * reader refuses the size instead of getting a bitmap too small for its rows. */
TEST_F(JpegReaderTest, SizesBeyondAnIntOfBytesAreRefused)
{
   BYTES bytes = read_bytes(make_jpeg("small", pattern_image(16, 16)));
   const size_t sof = find_segment(bytes, 0xC0);
   ASSERT_GT(sof, 0u);
   const unsigned char dims[][4] = {{0xC3, 0x50, 0xC3, 0x50}, {0xFF, 0xDC, 0xFF, 0xDC}};
   for (const auto &d : dims) {
      memcpy(&bytes[sof + 5], d, 4);
      ASSERT_TRUE(write_bytes(path("huge.jpg"), bytes));
      for (int depth : {15, 16, 24, 32}) {
         SCOPED_TRACE(std::to_string(depth) + " bits");
         EXPECT_EQ(load(path("huge.jpg"), 0, depth), nullptr);
         EXPECT_TRUE(pal_untouched());
      }
   }
}

TEST_F(JpegReaderTest, LoadJpegDecodesInColour)
{
   const std::string file = make_jpeg("colour", pattern_image(20, 20));
   BITMAP *bmp = load_jpeg(file.c_str(), pal);
   ASSERT_NE(bmp, nullptr);
   expect_quantized_like_djpeg(bmp, file);
   destroy_bitmap(bmp);
}

} // namespace
