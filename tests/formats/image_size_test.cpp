/* Image sizes: what the RAW and JPEG size readers find in a header without
 * decoding it, and the pixel limit above which every reader refuses before it
 * allocates anything for the pixels. The headers that claim huge images are
 * the size bombs of the fuzz regressions: a few hundred bytes each. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats_internal.h"
#include "reader_fixtures.h"
#include "test_support.h"

namespace {

/* A RAW header: signature, version, the sizes and a palette count of one,
   then that one entry and no pixels at all. */
BYTES raw_header(const char *signature, int version, int w, int h)
{
   BYTES bytes(signature, signature + 6);
   for (int word : {version, w, h, 1}) {
      bytes.push_back(static_cast<unsigned char>((word >> 8) & 0xFF));
      bytes.push_back(static_cast<unsigned char>(word & 0xFF));
   }
   bytes.resize(32, 0);
   bytes.insert(bytes.end(), {0x40, 0x80, 0xC0});
   return bytes;
}

/* The segment of a marker in a JPEG file: the offset of its 0xFF. */
size_t segment_at(const BYTES &jpeg, unsigned char marker)
{
   size_t at = 2;
   while (at + 3 < jpeg.size() && jpeg[at + 1] != marker)
      at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
   return at + 3 < jpeg.size() ? at : 0;
}

/* A JPEG file whose frame claims w x h, cut right after its scan header:
   libjpeg reads the header, and would decode every pixel from nothing. */
BYTES claiming_jpeg(const BYTES &jpeg, unsigned char frame, int w, int h)
{
   const size_t sof = segment_at(jpeg, frame), sos = segment_at(jpeg, 0xDA);
   EXPECT_GT(sof, 0u);
   EXPECT_GT(sos, 0u);
   BYTES cut(jpeg.begin(), jpeg.begin() + long(sos + 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3])));
   const unsigned char size[] = {static_cast<unsigned char>(h >> 8), static_cast<unsigned char>(h),
                                 static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w)};
   memcpy(&cut[sof + 5], size, sizeof size);
   return cut;
}

class ImageSizeTest : public ScratchTest {
 protected:
   void SetUp() override
   {
      ScratchTest::SetUp();
      memset(pal, 0x11, sizeof pal);
   }

   void TearDown() override
   {
      set_color_depth(8);
      ScratchTest::TearDown();
   }

   std::string file_of(const std::string &name, const BYTES &bytes) const
   {
      EXPECT_TRUE(write_bytes(path(name), bytes));
      return path(name);
   }

   /* A JPEG from cjpeg with the given options, read back. */
   BYTES cjpeg(const std::string &options) const
   {
      EXPECT_TRUE(write_pnm(path("in.ppm"), pattern_image(20, 12)));
      std::vector<std::string> args = words("cjpeg " + options);
      args.insert(args.end(), {"-outfile", path("in.jpg"), path("in.ppm")});
      EXPECT_EQ(run_tool(args), 0);
      return read_bytes(path("in.jpg"));
   }

   bool pal_untouched() const
   {
      PALETTE seeded;
      memset(seeded, 0x11, sizeof seeded);
      return memcmp(seeded, pal, sizeof pal) == 0;
   }

   PALETTE pal;
};

/* A header and what a size reader makes of it: 0 with the size, or -1. */
struct SIZE_CASE {
   const char *name;
   BYTES bytes;
   int result, w, h;
};

TEST_F(ImageSizeTest, RawSizeIsTheHeadersWordsOrMinusOne)
{
   const SIZE_CASE cases[] = {
      {"640x480", raw_header("mhwanh", 4, 640, 480), 0, 640, 480},
      {"32767x32767", raw_header("mhwanh", 4, 32767, 32767), 0, 32767, 32767},
      {"0x0", raw_header("mhwanh", 4, 0, 0), 0, 0, 0},
      {"-3x-2", raw_header("mhwanh", 4, -3, -2), 0, -3, -2},
      {"16x-32768", raw_header("mhwanh", 4, 16, -32768), 0, 16, -32768},
      {"upper-case signature", raw_header("MHWANH", 4, 640, 480), -1, 0, 0},
      {"version 5", raw_header("mhwanh", 5, 640, 480), -1, 0, 0},
      {"cut in the signature", BYTES({'m', 'h', 'w'}), -1, 0, 0},
      {"empty", BYTES(), -1, 0, 0},
   };
   for (const SIZE_CASE &c : cases) {
      SCOPED_TRACE(c.name);
      int w = 7, h = 7;
      const int result = read_raw_size(file_of("s.raw", c.bytes).c_str(), &w, &h, nullptr);
      ASSERT_EQ(result, c.result);
      if (result == 0) {
         EXPECT_EQ(w, c.w);
         EXPECT_EQ(h, c.h);
      }
   }
   /* A header cut in its height reads as the reader reads it: negative. */
   const BYTES whole = raw_header("mhwanh", 4, 640, 480);
   int w = 0, h = 0;
   ASSERT_EQ(read_raw_size(file_of("cut.raw", BYTES(whole.begin(), whole.begin() + 11)).c_str(), &w,
                           &h, nullptr),
             0);
   EXPECT_EQ(w, 640);
   EXPECT_LT(h, 0);
   EXPECT_EQ(read_raw_size(path("missing.raw").c_str(), &w, &h, nullptr), -1);
}

TEST_F(ImageSizeTest, JpegSizeIsTheFramesOrMinusOneWithoutAWordOnStandardError)
{
   const BYTES baseline = cjpeg(""), progressive = cjpeg("-progressive");
   const size_t sof = segment_at(baseline, 0xC0);
   const SIZE_CASE cases[] = {
      {"whole file", baseline, 0, 20, 12},
      {"65500 x 65500 cut after the scan header", claiming_jpeg(baseline, 0xC0, 65500, 65500), 0,
       65500, 65500},
      {"progressive, 8192 x 8193", claiming_jpeg(progressive, 0xC2, 8192, 8193), 0, 8192, 8193},
      {"empty", BYTES(), -1, 0, 0},
      {"not a JPEG file", BYTES(100, 'x'), -1, 0, 0},
      {"cut before the frame", BYTES(baseline.begin(), baseline.begin() + long(sof)), -1, 0, 0},
      {"cut in the frame", BYTES(baseline.begin(), baseline.begin() + long(sof) + 7), -1, 0, 0},
   };
   for (const SIZE_CASE &c : cases) {
      SCOPED_TRACE(c.name);
      STDERR_CAPTURE capture;
      ASSERT_TRUE(start_stderr_capture(&capture, path("stderr.txt")));
      int w = 0, h = 0;
      const int result = read_jpeg_size(file_of("s.jpg", c.bytes).c_str(), &w, &h, nullptr);
      EXPECT_EQ(stop_stderr_capture(&capture), "");
      ASSERT_EQ(result, c.result);
      if (result == 0) {
         EXPECT_EQ(w, c.w);
         EXPECT_EQ(h, c.h);
      }
   }
   int w = 0, h = 0;
   EXPECT_EQ(read_jpeg_size(path("missing.jpg").c_str(), &w, &h, nullptr), -1);
}

TEST_F(ImageSizeTest, TheLimitIs8192By8192Pixels)
{
   EXPECT_EQ(MOST_IMAGE_PIXELS, 8192LL * 8192LL);
   const struct {
      int w, h, allowed;
   } cases[] = {
      {8192, 8192, 1},   {16384, 4096, 1},    {65500, 1024, 1}, {8192, 8193, 0},
      {65500, 65500, 0}, {32767, 32767, 0},   {0, 0, 1},        {0, 32767, 1},
      {-3, -2, 1},       {-32768, -32768, 0}, {2, -1, 0},       {-32768, 32767, 0},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
      EXPECT_EQ(image_size_is_allowed(c.w, c.h), c.allowed);
   }
}

/* Above the limit the RAW reader refuses where create_bitmap would have
   been called: after the palette, before anything for the pixels. At the
   limit it still reads the image, the missing pixels as index 255. */
TEST_F(ImageSizeTest, RawReaderRefusesSizesAboveTheLimit)
{
   for (const auto &size : {std::make_pair(8193, 8192), std::make_pair(32767, 32767),
                            std::make_pair(-32768, -32768)}) {
      SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
      memset(pal, 0x11, sizeof pal);
      EXPECT_EQ(
         load_raw(file_of("big.raw", raw_header("mhwanh", 4, size.first, size.second)).c_str(),
                  pal),
         nullptr);
      EXPECT_EQ(pal[0].r, 0x40 >> 2) << "the palette is read first";
   }
   BITMAP *bmp = load_raw(file_of("limit.raw", raw_header("mhwanh", 4, 8192, 8192)).c_str(), pal);
   ASSERT_NE(bmp, nullptr);
   EXPECT_EQ(bmp->w, 8192);
   EXPECT_EQ(bmp->h, 8192);
   EXPECT_EQ(bmp->line[8191][8191], 255);
   destroy_bitmap(bmp);
}

/* Above the limit the JPEG reader refuses before jpeg_start_decompress,
   leaving the palette alone; at the limit it decodes, at 8 bits through the
   two-pass quantizer of a progressive file, the most libjpeg needs. */
TEST_F(ImageSizeTest, JpegReaderRefusesFramesAboveTheLimit)
{
   const BYTES baseline = cjpeg(""), progressive = cjpeg("-progressive");
   const JPEG_LOAD_OPTIONS colour = {0};
   for (int depth : {8, 32}) {
      for (const auto &size : {std::make_pair(8193, 8192), std::make_pair(65500, 65500)}) {
         SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second) + " at " +
                      std::to_string(depth));
         set_color_depth(depth);
         const std::string file =
            file_of("big.jpg", claiming_jpeg(progressive, 0xC2, size.first, size.second));
         STDERR_CAPTURE capture;
         ASSERT_TRUE(start_stderr_capture(&capture, path("stderr.txt")));
         EXPECT_EQ(load_jpeg_ex(file.c_str(), pal, &colour), nullptr);
         EXPECT_EQ(stop_stderr_capture(&capture), "") << "nothing is decoded";
         EXPECT_TRUE(pal_untouched());
      }
   }
   const struct {
      const BYTES *jpeg;
      unsigned char frame;
      int depth;
   } at_limit[] = {{&progressive, 0xC2, 8}, {&baseline, 0xC0, 32}};
   for (const auto &c : at_limit) {
      SCOPED_TRACE(c.depth);
      set_color_depth(c.depth);
      STDERR_CAPTURE capture;
      ASSERT_TRUE(start_stderr_capture(&capture, path("stderr.txt")));
      BITMAP *bmp = load_jpeg_ex(
         file_of("limit.jpg", claiming_jpeg(*c.jpeg, c.frame, 8192, 8192)).c_str(), pal, &colour);
      stop_stderr_capture(&capture);
      ASSERT_NE(bmp, nullptr);
      EXPECT_EQ(bmp->w, 8192);
      EXPECT_EQ(bmp->h, 8192);
      destroy_bitmap(bmp);
   }
}

} // namespace
