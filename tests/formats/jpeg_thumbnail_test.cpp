/* JPEGs for thumbnails: the EXIF orientation read from hand-made APP1 data
 * (both byte orders, and data that lie), pictures turned as ImageMagick's
 * -auto-orient turns them, and the decode at the DCT scale chosen for a
 * thumbnail size against djpeg -scale at that scale.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats_internal.h"
#include "reader_fixtures.h"
#include "test_support.h"

namespace {

/* The TIFF types an orientation is written in. */
const unsigned SHORT = 3, LONG = 4, SLONG = 9;

/* exif_data:
 *  "Exif\0\0" and a TIFF header in the byte order given, with an IFD0 of
 *  two entries before the orientation (a make and a resolution unit, as
 *  cameras write) and one after; the orientation a SHORT, or a LONG or
 *  SLONG as some writers give it.
 */
BYTES exif_data(bool big_endian, unsigned orientation, unsigned type = SHORT)
{
   BYTES b = {'E', 'x', 'i', 'f', 0, 0};
   auto put16 = [&](unsigned v) {
      if (big_endian)
         b.insert(b.end(), {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
      else
         b.insert(b.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)});
   };
   auto put32 = [&](unsigned v) {
      if (big_endian) {
         put16(v >> 16);
         put16(v & 0xffff);
      } else {
         put16(v & 0xffff);
         put16(v >> 16);
      }
   };
   const unsigned char order = big_endian ? 'M' : 'I';
   b.insert(b.end(), {order, order});
   put16(42);
   put32(8);
   put16(4); /* entries */
   const unsigned entries[4][3] = {
      {0x010f, 2, 4}, {0x0128, 3, 1}, {0x0112, type, 1}, {0x0131, 2, 4}};
   for (const auto &e : entries) {
      put16(e[0]);
      put16(e[1]);
      put32(e[2]);
      if (e[0] == 0x0112 && type != SHORT) {
         put32(orientation);
      } else if (e[0] == 0x0112) {
         put16(orientation);
         put16(0);
      } else {
         put32(0x41424300);
      }
   }
   put32(0); /* no next directory */
   return b;
}

/* Where the orientation entry's type, count and value lie in exif_data. */
const size_t TIFF_AT = 6, ORIENTATION_ENTRY_AT = TIFF_AT + 8 + 2 + 2 * 12;

TEST(ExifOrientation, EveryOrientationInBothByteOrdersAndEveryType)
{
   for (const unsigned type : {SHORT, LONG, SLONG}) {
      for (const bool big : {false, true}) {
         for (unsigned o = 1; o <= 8; o++) {
            SCOPED_TRACE(std::string(big ? "MM " : "II ") + std::to_string(o) + " of type " +
                         std::to_string(type));
            const BYTES data = exif_data(big, o, type);
            EXPECT_EQ(exif_orientation(data.data(), data.size()), static_cast<int>(o));
         }
      }
   }
   /* A LONG's high half is its own: 0x10006 is no orientation, nor is -6. */
   for (const bool big : {false, true}) {
      const BYTES high = exif_data(big, 0x10006, LONG), negative = exif_data(big, -6u, SLONG);
      EXPECT_EQ(exif_orientation(high.data(), high.size()), 1);
      EXPECT_EQ(exif_orientation(negative.data(), negative.size()), 1);
   }
}

/* Data that say nothing, or lie, give the upright picture; ASan sees every
 * read stay within the bytes given. */
TEST(ExifOrientation, DataThatLieGiveUpright)
{
   const BYTES good = exif_data(false, 6);
   const struct {
      const char *name;
      size_t at;
      unsigned char value;
   } edits[] = {
      {"not Exif", 0, 'X'},
      {"no byte order", TIFF_AT, 'X'},
      {"mixed byte order", TIFF_AT + 1, 'M'},
      {"not 42", TIFF_AT + 2, 43},
      {"IFD0 past the end", TIFF_AT + 5, 0x7f},
      {"IFD0 inside the header", TIFF_AT + 4, 2},
      {"a RATIONAL, not a SHORT", ORIENTATION_ENTRY_AT + 2, 5},
      {"an SSHORT, not a SHORT", ORIENTATION_ENTRY_AT + 2, 8},
      {"two values", ORIENTATION_ENTRY_AT + 4, 2},
      {"orientation 0", ORIENTATION_ENTRY_AT + 8, 0},
      {"orientation 9", ORIENTATION_ENTRY_AT + 8, 9},
      {"orientation 262", ORIENTATION_ENTRY_AT + 9, 1},
      {"only two entries", TIFF_AT + 8, 2},
   };
   for (const auto &e : edits) {
      SCOPED_TRACE(e.name);
      BYTES data = good;
      data[e.at] = e.value;
      EXPECT_EQ(exif_orientation(data.data(), data.size()), 1);
   }
   /* An entry count of 65535: only the entries there are room for are read. */
   BYTES many = good;
   many[TIFF_AT + 8] = many[TIFF_AT + 9] = 0xff;
   EXPECT_EQ(exif_orientation(many.data(), many.size()), 6);
   for (size_t n = 0; n < good.size(); n++) {
      SCOPED_TRACE("cut to " + std::to_string(n) + " bytes");
      const BYTES cut(good.begin(), good.begin() + static_cast<long>(n));
      const int expected = n >= ORIENTATION_ENTRY_AT + 12 ? 6 : 1;
      EXPECT_EQ(exif_orientation(cut.data(), cut.size()), expected);
   }
   EXPECT_EQ(exif_orientation(nullptr, 0), 1);
}

class JpegThumbnailTest : public ScratchTest {
 protected:
   /* cjpeg's file of the test picture. */
   std::string make_jpeg(const std::string &name, int w, int h, const char *sampling = "2x2")
   {
      const std::string ppm = path(name + ".ppm"), jpeg = path(name + ".jpg");
      EXPECT_TRUE(write_pnm(ppm, pattern_image(w, h)));
      EXPECT_EQ(run_tool({"cjpeg", "-quality", "90", "-sample", sampling, "-outfile", jpeg, ppm}),
                0);
      return jpeg;
   }
};

/* ImageMagick's names of the EXIF orientations, 1 to 8. */
const char *const ORIENT_NAMES[] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                    "LeftTop", "RightTop", "RightBottom", "LeftBottom"};

TEST_F(JpegThumbnailTest, PicturesAreTurnedAsImageMagickTurnsThem)
{
   const TEST_IMAGE picture = pattern_image(7, 4);
   const std::string ppm = path("stored.ppm");
   ASSERT_TRUE(write_pnm(ppm, picture));
   for (int o = 1; o <= 8; o++) {
      SCOPED_TRACE(ORIENT_NAMES[o - 1]);
      const std::string upright = path("upright.ppm");
      ASSERT_EQ(run_tool({"convert", ppm, "-orient", ORIENT_NAMES[o - 1], "-auto-orient", upright}),
                0);
      TEST_IMAGE expected;
      ASSERT_TRUE(read_pnm(upright, &expected));
      BYTES samples = picture.samples;
      RGB_IMAGE image = {picture.w, picture.h,
                         static_cast<unsigned char *>(malloc(samples.size()))};
      ASSERT_NE(image.samples, nullptr);
      memcpy(image.samples, samples.data(), samples.size());
      ASSERT_EQ(orient_rgb_image(&image, o), 0);
      EXPECT_EQ(image.w, expected.w);
      EXPECT_EQ(image.h, expected.h);
      EXPECT_EQ(BYTES(image.samples, image.samples + 3 * image.w * image.h), expected.samples);
      destroy_rgb_image(&image);
   }
}

/* The decode at the smallest scale that still covers the thumbnail, pixel
 * for pixel as djpeg decodes at that scale. */
TEST_F(JpegThumbnailTest, DecodedAtTheSmallestScaleThatCoversTheThumbnail)
{
   const struct {
      int w, h, size;
      const char *scale;
      int out_w, out_h;
   } cases[] = {
      {1024, 768, 128, "1/8", 128, 96},   {1024, 768, 129, "1/4", 256, 192},
      {1024, 768, 256, "1/4", 256, 192},  {1024, 768, 300, "1/2", 512, 384},
      {1024, 768, 513, "1/1", 1024, 768}, {1000, 750, 128, "1/4", 250, 188},
      {300, 1000, 125, "1/8", 38, 125},   {17, 9, 128, "1/1", 17, 9},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " +
                   std::to_string(c.size));
      const std::string jpeg = make_jpeg("scaled", c.w, c.h);
      RGB_IMAGE image;
      int w = 0, h = 0, orientation = 0;
      REASON reason;
      clear_reason(&reason);
      ASSERT_EQ(
         load_jpeg_for_thumbnail(jpeg.c_str(), c.size, &image, &w, &h, &orientation, &reason), 0)
         << reason.text;
      EXPECT_EQ(reason.level, REASON_NONE);
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
      EXPECT_EQ(orientation, 1);
      const std::string ppm = path("djpeg.ppm");
      ASSERT_EQ(run_tool({"djpeg", "-scale", c.scale, "-ppm", "-outfile", ppm, jpeg}), 0);
      TEST_IMAGE expected;
      ASSERT_TRUE(read_pnm(ppm, &expected));
      EXPECT_EQ(image.w, c.out_w);
      EXPECT_EQ(image.h, c.out_h);
      ASSERT_EQ(expected.w, image.w);
      ASSERT_EQ(expected.h, image.h);
      EXPECT_EQ(BYTES(image.samples, image.samples + 3 * image.w * image.h), expected.samples);
      destroy_rgb_image(&image);
   }
}

/* with_exif:
 *  The JPEG with an APP1 marker of EXIF data right after its SOI marker.
 */
BYTES with_exif(const BYTES &jpeg, const BYTES &exif)
{
   const size_t length = exif.size() + 2;
   BYTES out(jpeg.begin(), jpeg.begin() + 2);
   out.insert(out.end(), {0xff, 0xe1, static_cast<unsigned char>(length >> 8),
                          static_cast<unsigned char>(length & 0xff)});
   out.insert(out.end(), exif.begin(), exif.end());
   out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
   return out;
}

/* The orientation ImageMagick reads from a file, 1 to 8, or 0 for none it
 * recognises. */
int imagemagick_orientation(const std::string &dir, const std::string &file)
{
   const std::string out = dir + "/orientation.txt";
   EXPECT_EQ(run_tool({"identify", "-format", "%[orientation]", file}, "", out), 0);
   const BYTES text = read_bytes(out);
   for (int o = 1; o <= 8; o++) {
      if (std::string(text.begin(), text.end()) == ORIENT_NAMES[o - 1])
         return o;
   }
   return 0;
}

TEST_F(JpegThumbnailTest, OrientationComesFromTheExifMarkerAsImageMagickReadsIt)
{
   const BYTES plain = read_bytes(make_jpeg("plain", 64, 48));
   const struct {
      unsigned type, value;
   } cases[] = {{SHORT, 6}, {LONG, 6}, {SLONG, 6}, {LONG, 3}, {SLONG, 8}, {SLONG, -6u}};
   for (const auto &c : cases) {
      for (const bool big : {false, true}) {
         SCOPED_TRACE(std::string(big ? "MM " : "II ") + std::to_string(static_cast<int>(c.value)) +
                      " of type " + std::to_string(c.type));
         const std::string file = path("exif.jpg");
         ASSERT_TRUE(write_bytes(file, with_exif(plain, exif_data(big, c.value, c.type))));
         const int expected = imagemagick_orientation(dir, file);
         RGB_IMAGE image;
         int w = 0, h = 0, orientation = 0;
         ASSERT_EQ(load_jpeg_for_thumbnail(file.c_str(), 16, &image, &w, &h, &orientation, nullptr),
                   0);
         EXPECT_EQ(orientation, expected == 0 ? 1 : expected);
         EXPECT_EQ(expected == 0, static_cast<int>(c.value) < 0) << "ImageMagick honours it";
         destroy_rgb_image(&image);
      }
   }
}

TEST_F(JpegThumbnailTest, OrientationComesFromTheExifMarker)
{
   const BYTES plain = read_bytes(make_jpeg("plain", 64, 48));
   for (const bool big : {false, true}) {
      const std::string file = path("exif.jpg");
      ASSERT_TRUE(write_bytes(file, with_exif(plain, exif_data(big, 6, LONG))));
      RGB_IMAGE image;
      int w = 0, h = 0, orientation = 0;
      ASSERT_EQ(load_jpeg_for_thumbnail(file.c_str(), 16, &image, &w, &h, &orientation, nullptr),
                0);
      EXPECT_EQ(orientation, 6);
      /* stored as it was taken: 64 x 48 at 1/4 covers 16 x 12 */
      EXPECT_EQ(image.w, 16);
      EXPECT_EQ(image.h, 12);
      destroy_rgb_image(&image);
   }
}

TEST_F(JpegThumbnailTest, DamageIsNotedAndRefusalsGiveTheirReason)
{
   const std::string whole = make_jpeg("whole", 160, 120);
   BYTES bytes = read_bytes(whole);
   bytes.resize(bytes.size() / 2);
   const std::string cut = path("cut.jpg");
   ASSERT_TRUE(write_bytes(cut, bytes));
   RGB_IMAGE image;
   int w = 0, h = 0, orientation = 0;
   REASON reason;
   clear_reason(&reason);
   ASSERT_EQ(load_jpeg_for_thumbnail(cut.c_str(), 20, &image, &w, &h, &orientation, &reason), 0);
   EXPECT_EQ(reason.level, REASON_DAMAGED);
   EXPECT_NE(strstr(reason.text, "Premature end of JPEG file"), nullptr) << reason.text;
   EXPECT_EQ(image.w, 20);
   destroy_rgb_image(&image);

   /* A frame of 9000 x 9000 pixels is refused from its header. */
   BYTES huge = read_bytes(whole);
   for (size_t i = 0; i + 8 < huge.size(); i++) {
      if (huge[i] == 0xff && huge[i + 1] == 0xc0) {
         huge[i + 5] = huge[i + 7] = 0x23;
         huge[i + 6] = huge[i + 8] = 0x28;
         break;
      }
   }
   const std::string big = path("big.jpg");
   ASSERT_TRUE(write_bytes(big, huge));
   const std::string text = path("text.jpg");
   ASSERT_TRUE(write_bytes(text, BYTES(100, 'x')));
   const struct {
      std::string file;
      const char *reason;
   } refused[] = {
      {big, "claims 9000 x 9000 pixels"},
      {text, "Not a JPEG file"},
      {path("missing.jpg"), strerror(ENOENT)},
   };
   for (const auto &c : refused) {
      SCOPED_TRACE(c.file);
      clear_reason(&reason);
      EXPECT_EQ(load_jpeg_for_thumbnail(c.file.c_str(), 20, &image, &w, &h, &orientation, &reason),
                1);
      EXPECT_EQ(reason.level, REASON_REFUSED);
      EXPECT_NE(strstr(reason.text, c.reason), nullptr) << reason.text;
      EXPECT_EQ(image.samples, nullptr);
   }
}

/* CMYK is left to the full reader, which turns it into RGB. */
TEST_F(JpegThumbnailTest, CmykIsLeftUnscaled)
{
   const std::string file = path("cmyk.jpg");
   ASSERT_TRUE(write_cmyk_jpeg(file, 40, 30));
   RGB_IMAGE image;
   int w = 0, h = 0, orientation = 0;
   EXPECT_EQ(load_jpeg_for_thumbnail(file.c_str(), 10, &image, &w, &h, &orientation, nullptr),
             JPEG_THUMBNAIL_UNSCALED);
   EXPECT_EQ(image.samples, nullptr);
   EXPECT_EQ(w, 40);
   EXPECT_EQ(h, 30);
}

} // namespace
