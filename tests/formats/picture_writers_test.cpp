/* The writers of pictures in their own values, read back by netpbm (and
 * cjpeg's file for JPEG): a palette picture's 8-bit entries, low bits and
 * all, must come back as they went in, in every format; true colour as it
 * is, and alpha in a PNG.
 */
#include <gtest/gtest.h>

#include <string>

#include "formats_internal.h"
#include "test_support.h"

namespace {

const int W = 13, H = 7;

/* Entries whose components are mostly not multiples of 4. */
FILE_COLOUR entry(int i)
{
   return FILE_COLOUR{static_cast<unsigned char>((115 + 37 * i) % 256),
                      static_cast<unsigned char>((91 + 71 * i) % 256),
                      static_cast<unsigned char>((99 + 29 * i) % 256)};
}

class PictureWritersTest : public ScratchTest {
 protected:
   void SetUp() override
   {
      ScratchTest::SetUp();
      picture.bmp = create_bitmap_ex(8, W, H);
      ASSERT_NE(picture.bmp, nullptr);
      for (int i = 0; i < PAL_SIZE; i++)
         picture.pal[i] = entry(i);
      for (int y = 0; y < H; y++)
         for (int x = 0; x < W; x++)
            picture.bmp->line[y][x] = static_cast<unsigned char>((x * 19 + y * 37) % PAL_SIZE);
   }

   void TearDown() override
   {
      release_file_picture(&picture);
      ScratchTest::TearDown();
   }

   /* The picture's pixels through its palette. */
   TEST_IMAGE expected(void) const
   {
      TEST_IMAGE image;
      image.w = W;
      image.h = H;
      image.channels = 3;
      for (int y = 0; y < H; y++) {
         for (int x = 0; x < W; x++) {
            const FILE_COLOUR &c = picture.pal[picture.bmp->line[y][x]];
            image.samples.insert(image.samples.end(), {c.r, c.g, c.b});
         }
      }
      return image;
   }

   int write(const char *extension, const std::string &file, REASON *reason = nullptr)
   {
      WRITE_OPTIONS options = {};
      options.jpeg_quality = JPEG_SAVE_QUALITY;
      options.recover = 1;
      return find_companion_format(extension)->write_picture(file.c_str(), &picture, &options,
                                                             reason);
   }

   /* The file as a netpbm reader decodes it, at 8 bits a sample. */
   TEST_IMAGE decoded(const std::vector<std::string> &reader)
   {
      TEST_IMAGE image;
      const std::string out = path("decoded.pnm");
      EXPECT_EQ(run_tool(reader, "", out), 0) << reader[0];
      EXPECT_TRUE(read_pnm(out, &image)) << reader[0];
      return image;
   }

   FILE_PICTURE picture = {};
};

void expect_same(const TEST_IMAGE &got, const TEST_IMAGE &want)
{
   EXPECT_EQ(got.w, want.w);
   EXPECT_EQ(got.h, want.h);
   EXPECT_EQ(got.channels, want.channels);
   EXPECT_EQ(got.samples, want.samples);
}

TEST_F(PictureWritersTest, PaletteEntriesComeBackAsTheyWentIn)
{
   const struct {
      const char *extension;
      const char *reader;
   } cases[] = {{"png", "pngtopnm"}, {"bmp", "bmptopnm"}, {"pcx", "pcxtoppm"}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.extension);
      const std::string file = path(std::string("out.") + c.extension);
      ASSERT_EQ(write(c.extension, file), 0);
      expect_same(decoded({c.reader, file}), expected());
   }
}

TEST_F(PictureWritersTest, RawHoldsTheEntriesAndIndicesAsTheyAre)
{
   const std::string file = path("out.raw");
   ASSERT_EQ(write("raw", file), 0);
   const BYTES bytes = read_bytes(file);
   const size_t palette_at = 32, pixels_at = palette_at + 3 * PAL_SIZE;
   ASSERT_EQ(bytes.size(), pixels_at + W * H);
   for (int i = 0; i < PAL_SIZE; i++) {
      const FILE_COLOUR c = entry(i);
      EXPECT_EQ(bytes[palette_at + 3 * i], c.r) << i;
      EXPECT_EQ(bytes[palette_at + 3 * i + 1], c.g) << i;
      EXPECT_EQ(bytes[palette_at + 3 * i + 2], c.b) << i;
   }
   for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
         EXPECT_EQ(bytes[pixels_at + y * W + x], picture.bmp->line[y][x]);
}

/* The JPEG of a palette picture is cjpeg's of its colours. */
TEST_F(PictureWritersTest, JpegIsCjpegsOfTheColours)
{
   const std::string ppm = path("colours.ppm"), ours = path("out.jpg"), theirs = path("c.jpg");
   ASSERT_TRUE(write_pnm(ppm, expected()));
   ASSERT_EQ(write("jpg", ours), 0);
   ASSERT_EQ(run_tool(words("cjpeg -quality 95 -baseline"), ppm, theirs), 0);
   EXPECT_EQ(read_bytes(ours), read_bytes(theirs));
}

TEST_F(PictureWritersTest, TrueColourAndAlphaReachThePng)
{
   BITMAP *rgba = create_bitmap_ex(32, W, H);
   ASSERT_NE(rgba, nullptr);
   TEST_IMAGE colours = expected(), alpha;
   alpha.w = W;
   alpha.h = H;
   alpha.channels = 1;
   for (int y = 0; y < H; y++) {
      for (int x = 0; x < W; x++) {
         const unsigned char *c = &colours.samples[3 * (y * W + x)];
         const int a = (x * 41 + y * 13) % 256;
         reinterpret_cast<uint32_t *>(rgba->line[y])[x] =
            static_cast<uint32_t>(makeacol32(c[0], c[1], c[2], a));
         alpha.samples.push_back(static_cast<unsigned char>(a));
      }
   }
   release_file_picture(&picture);
   picture.bmp = rgba;
   picture.has_alpha = 1;
   const std::string file = path("alpha.png");
   ASSERT_EQ(write("png", file), 0);
   expect_same(decoded({"pngtopnm", file}), colours);
   expect_same(decoded({"pngtopnm", "-alpha", file}), alpha);
   /* Without alpha, the same pixels are opaque, and a BMP takes them too. */
   picture.has_alpha = 0;
   ASSERT_EQ(write("png", file), 0);
   expect_same(decoded({"pngtopnm", file}), colours);
   const size_t colour_type_at = 25;
   const int rgba_type = 6;
   EXPECT_NE(read_bytes(file).at(colour_type_at), rgba_type);
   ASSERT_EQ(write("bmp", path("rgb.bmp")), 0);
   expect_same(decoded({"bmptopnm", path("rgb.bmp")}), colours);
}

TEST_F(PictureWritersTest, AFailedWriteSaysWhy)
{
   for (const char *extension : {"png", "bmp", "pcx", "raw", "jpg"}) {
      SCOPED_TRACE(extension);
      REASON reason;
      clear_reason(&reason);
      EXPECT_EQ(write(extension, path("no/such/folder/out"), &reason), 1);
      EXPECT_EQ(reason.level, REASON_REFUSED);
      EXPECT_NE(std::string(reason.text).find("No such file"), std::string::npos) << reason.text;
   }
}

} // namespace
