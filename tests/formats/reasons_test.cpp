/* The reasons the readers, the size readers and the format table give: for
 * each file, whether a picture comes back, the level and the exact words. A
 * wording changed in the library must fail here. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "formats_support.h"
#include "reader_fixtures.h"
#include "test_support.h"

namespace {

/* A RAW file: signature, version, sizes and palette count, then as many
   palette entries and pixels as given (the file ends there). */
BYTES raw_file(const char *signature, int version, int w, int h, int count, int entries, int pixels)
{
   // The header is six signature bytes, four big-endian 16-bit words and zeros up to byte 32;
   // three bytes per palette entry and one per pixel follow. `count` is just what the header
   // claims, while `entries` and `pixels` set what is really there, so a case can make the two
   // disagree.
   BYTES bytes(signature, signature + 6);
   for (int word : {version, w, h, count}) {
      // Two's complement lets a negative size through: 9000 is stored as 0x23 0x28 and -5 as 0xFF
      // 0xFB, which the reader is expected to report as -5 again.
      bytes.push_back(static_cast<unsigned char>((word >> 8) & 0xFF));
      bytes.push_back(static_cast<unsigned char>(word & 0xFF));
   }
   bytes.resize(32, 0);
   bytes.resize(bytes.size() + 3 * static_cast<size_t>(entries), 0x80);
   bytes.resize(bytes.size() + static_cast<size_t>(pixels), 7);
   return bytes;
}

// Keeps the first `size` bytes, like a file that lost its end; `size` must not exceed the length
// of `bytes`.
BYTES cut(const BYTES &bytes, size_t size)
{
   return BYTES(bytes.begin(), bytes.begin() + static_cast<long>(size));
}

/* The frame of a JPEG claiming w x h. */
BYTES with_frame_size(BYTES jpeg, int w, int h)
{
   // Skips the two-byte start marker, then hops from segment to segment. A segment's big-endian
   // length counts its own two bytes but not the marker's, hence the extra 2. The walk stops at
   // 0xC0, the baseline frame header.
   size_t at = 2;
   while (at + 3 < jpeg.size() && jpeg[at + 1] != 0xC0)
      at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
   EXPECT_LT(at + 8, jpeg.size());
   // Marker, length and one precision byte fill offsets 0 to 4, so the height is at 5 and the
   // width at 7, high byte first. The compressed data stays that of the small picture, and the
   // caller's bytes are untouched because `jpeg` is a copy.
   jpeg[at + 5] = static_cast<unsigned char>(h >> 8);
   jpeg[at + 6] = static_cast<unsigned char>(h);
   jpeg[at + 7] = static_cast<unsigned char>(w >> 8);
   jpeg[at + 8] = static_cast<unsigned char>(w);
   return jpeg;
}

// Fits load_jpeg_with_reason, which also takes options, to the signature a READ_CASE calls; the
// options are all zero.
BITMAP *read_jpeg_file(const char *filename, RGB *pal, REASON *reason)
{
   const JPEG_LOAD_OPTIONS options = {0};
   return load_jpeg_with_reason(filename, pal, &options, reason);
}

// The lookup result goes straight on to load_image_as, so a name without a usable extension is
// expected to be answered with a reason there.
BITMAP *read_screenshot(const char *filename, RGB *pal, REASON *reason)
{
   return load_image_as(find_format_by_extension(filename), filename, pal, reason);
}

struct READ_CASE {
   const char *name; /* the file's name in the scratch folder */
   BYTES bytes;      /* its bytes; no file when `absent` */
   bool absent;
   READER_PROC read;
   // Kept apart from `level` because a damaged file still gives a picture, whereas a refused one
   // gives none.
   bool gives_picture;
   int level;
   const char *text;
};

class ReasonTest : public ScratchTest {
 protected:
   // The checks are EXPECT and not ASSERT because a fatal assertion returns without a value, which
   // a method returning BYTES cannot do. Needs the cjpeg tool.
   BYTES jpeg() const
   {
      EXPECT_TRUE(write_pnm(path("in.ppm"), pattern_image(200, 150)));
      EXPECT_EQ(run_tool({"cjpeg", "-outfile", path("in.jpg"), path("in.ppm")}), 0);
      return read_bytes(path("in.jpg"));
   }

   // Writes each case's file, reads it and compares all three results; the trace names the case in
   // a failure. A failed write ends the whole table, since ASSERT returns from this method.
   void expect_cases(const std::vector<READ_CASE> &cases)
   {
      for (const READ_CASE &c : cases) {
         SCOPED_TRACE(c.name);
         if (!c.absent) {
            ASSERT_TRUE(write_bytes(path(c.name), c.bytes));
         }
         const READ_RESULT result = read_with_reason(c.read, path(c.name));
         EXPECT_EQ(result.read, c.gives_picture);
         EXPECT_EQ(result.level, c.level);
         EXPECT_EQ(result.text, c.text);
      }
   }
};

TEST_F(ReasonTest, RawReader)
{
   const BYTES whole = raw_file("mhwanh", 4, 4, 3, 256, 256, 12);
   // `whole` has 32 + 768 + 12 = 812 bytes. Without its last 7 it keeps 5 pixels, one row of 4 and
   // one pixel of the next, hence row 2 of 3. The palette case keeps 100 of 256 entries, and the
   // header case ends after the version word.
   expect_cases({
      {"whole.raw", whole, false, load_raw_with_reason, true, REASON_NONE, ""},
      {"absent.raw",
       {},
       true,
       load_raw_with_reason,
       false,
       REASON_REFUSED,
       "No such file or directory"},
      {"upper.raw", raw_file("MHWANH", 4, 4, 3, 0, 0, 12), false, load_raw_with_reason, false,
       REASON_REFUSED, "not a RAW image"},
      {"v5.raw", raw_file("mhwanh", 5, 4, 3, 0, 0, 12), false, load_raw_with_reason, false,
       REASON_REFUSED, "RAW version 5 is not read"},
      {"huge.raw", raw_file("mhwanh", 4, 9000, 9000, 0, 0, 0), false, load_raw_with_reason, false,
       REASON_REFUSED, "claims 9000 x 9000 pixels, more than the 8192 x 8192 limit"},
      {"signs.raw", raw_file("mhwanh", 4, 640, -5, 0, 0, 0), false, load_raw_with_reason, false,
       REASON_REFUSED, "claims 640 x -5 pixels, a size no image has"},
      {"rows.raw", cut(whole, whole.size() - 7), false, load_raw_with_reason, true, REASON_DAMAGED,
       "ends in row 2 of 3"},
      {"no_pixels.raw", raw_file("mhwanh", 4, 4, 3, 0, 0, 0), false, load_raw_with_reason, true,
       REASON_DAMAGED, "ends in row 1 of 3"},
      {"palette.raw", cut(whole, 32 + 3 * 100), false, load_raw_with_reason, true, REASON_DAMAGED,
       "ends in its palette"},
      {"header.raw", cut(whole, 8), false, load_raw_with_reason, true, REASON_DAMAGED,
       "ends in its header"},
   });
}

TEST_F(ReasonTest, JpegReader)
{
   const BYTES whole = jpeg();
   // An empty file differs from an absent one: `{}` with `absent` false is written with no bytes.
   // The 0x6e 0x6f in the expected text are the "no" of "not a pic".
   expect_cases({
      {"whole.jpg", whole, false, read_jpeg_file, true, REASON_NONE, ""},
      {"empty.jpg", {}, false, read_jpeg_file, false, REASON_REFUSED, "Empty input file"},
      {"text.jpg", BYTES{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'}, false, read_jpeg_file, false,
       REASON_REFUSED, "Not a JPEG file: starts with 0x6e 0x6f"},
      {"absent.jpg", {}, true, read_jpeg_file, false, REASON_REFUSED, "No such file or directory"},
      {"huge.jpg", with_frame_size(whole, 9000, 9000), false, read_jpeg_file, false, REASON_REFUSED,
       "claims 9000 x 9000 pixels, more than the 8192 x 8192 limit"},
      {"cut.jpg", cut(whole, whole.size() * 2 / 3), false, read_jpeg_file, true, REASON_DAMAGED,
       "Premature end of JPEG file"},
   });
}

TEST_F(ReasonTest, JpegReaderNotesDamageInsteadOfWritingIt)
{
   const BYTES whole = jpeg();
   ASSERT_TRUE(write_bytes(path("cut.jpg"), cut(whole, whole.size() / 2)));
   STDERR_CAPTURE capture;
   ASSERT_TRUE(start_stderr_capture(&capture, path("stderr")));
   const READ_RESULT noted = read_with_reason(read_jpeg_file, path("cut.jpg"));
   // The capture is stopped before any further check, so descriptor 2 is restored whatever the
   // reader returned.
   EXPECT_EQ(stop_stderr_capture(&capture), "");
   EXPECT_EQ(noted.level, REASON_DAMAGED);

   /* Without a record, libjpeg's first warning goes to standard error. */
   ASSERT_TRUE(start_stderr_capture(&capture, path("stderr")));
   PALETTE pal;
   BITMAP *bmp = load_jpeg(path("cut.jpg").c_str(), pal);
   // Stopping comes before the fatal check on `bmp`, which could otherwise leave the test with
   // standard error still pointing at the file.
   EXPECT_EQ(stop_stderr_capture(&capture), "Premature end of JPEG file\n");
   ASSERT_NE(bmp, nullptr);
   destroy_bitmap(bmp);
}

TEST_F(ReasonTest, FormatTable)
{
   const BYTES raw = raw_file("mhwanh", 4, 4, 3, 256, 256, 12);
   // The same RAW bytes go under each name, so the extension alone accounts for the different
   // answers.
   expect_cases({
      {"shot.gif", raw, false, read_screenshot, false, REASON_REFUSED, "no reader for .gif files"},
      {"shot.png", raw, false, read_screenshot, false, REASON_REFUSED, "no reader for .png files"},
      {"shot", raw, false, read_screenshot, false, REASON_REFUSED,
       "no extension to choose a reader by"},
      {"shot.raw", raw, false, read_screenshot, true, REASON_NONE, ""},
   });
   ASSERT_EQ(mkdir(path("folder.pcx").c_str(), 0700), 0);
   const READ_RESULT folder = read_with_reason(read_screenshot, path("folder.pcx"));
   EXPECT_EQ(folder.text, "Is a directory");
}

TEST_F(ReasonTest, FileLargerThanAnyImageIsRefusedUnread)
{
   ASSERT_TRUE(write_bytes(path("big.pcx"), {0x0A}));
   // truncate extends the one-byte file to one byte over the limit without writing the rest.
   ASSERT_EQ(truncate(path("big.pcx").c_str(), LARGEST_PCX_FILE + 1), 0);
   const READ_RESULT big = read_with_reason(load_checked_pcx, path("big.pcx"));
   EXPECT_EQ(big.level, REASON_REFUSED);
   EXPECT_EQ(big.text, "is larger than " + std::to_string(LARGEST_PCX_FILE) +
                          " bytes, more than any image that is read needs");
}

TEST_F(ReasonTest, SizeReaders)
{
   int w = 0, h = 0;
   REASON reason;
   ASSERT_TRUE(write_bytes(path("upper.raw"), raw_file("MHWANH", 4, 4, 3, 0, 0, 0)));
   // Cleared before each call, so that a text left by the previous reader cannot satisfy the next
   // check.
   clear_reason(&reason);
   EXPECT_EQ(read_raw_size(path("upper.raw").c_str(), &w, &h, &reason), -1);
   EXPECT_STREQ(reason.text, "not a RAW image");
   ASSERT_TRUE(write_bytes(path("text.jpg"), BYTES{'n', 'o', 't', ' ', 'a'}));
   clear_reason(&reason);
   EXPECT_EQ(read_jpeg_size(path("text.jpg").c_str(), &w, &h, &reason), -1);
   EXPECT_STREQ(reason.text, "Not a JPEG file: starts with 0x6e 0x6f");
   clear_reason(&reason);
   // No x.pcx exists in the folder, yet the expected reason is about the format and not about a
   // missing file.
   EXPECT_EQ(read_image_size_as(find_format("pcx"), path("x.pcx").c_str(), &w, &h, &reason), -1);
   EXPECT_STREQ(reason.text, "no size is read from the header of .pcx files");
}

} // namespace
