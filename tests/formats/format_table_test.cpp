/* The format table: which reader the extension picks (the viewer) and which
 * the content picks (the companions), and the selectors' type lists. The
 * readers are exercised through real files: PCX and BMP written by Allegro. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "formats_support.h"
#include "test_support.h"

namespace {

class LoadScreenshotTest : public ScratchTest {
 protected:
   void SetUp() override
   {
      ASSERT_NO_FATAL_FAILURE(ScratchTest::SetUp());
      PALETTE pal;
      for (int i = 0; i < PAL_SIZE; i++)
         pal[i].r = pal[i].g = pal[i].b = static_cast<unsigned char>(i & 63);
      BITMAP *bmp = create_bitmap_ex(8, 640, 480);
      ASSERT_NE(bmp, nullptr);
      clear_to_color(bmp, 7);
      ASSERT_EQ(save_pcx(path("a.pcx").c_str(), bmp, pal), 0);
      ASSERT_EQ(save_bmp(path("a.bmp").c_str(), bmp, pal), 0);
      destroy_bitmap(bmp);
   }

   /* Copies one of the files written above under another name. */
   std::string copy_as(const std::string &from, const std::string &name) const
   {
      std::string command = "mkdir -p \"$(dirname '" + path(name) + "')\" && cp '" + path(from) +
                            "' '" + path(name) + "'";
      EXPECT_EQ(system(command.c_str()), 0);
      return path(name);
   }

   /* The width of what load_screenshot gives, or -1 for NULL. */
   int loaded_width(const std::string &file)
   {
      PALETTE pal;
      BITMAP *bmp = load_screenshot(file.c_str(), pal);
      if (!bmp)
         return -1;
      const int w = bmp->w;
      destroy_bitmap(bmp);
      return w;
   }
};

TEST_F(LoadScreenshotTest, KnownExtensionsInAnyCase)
{
   const struct {
      const char *from, *name;
   } cases[] = {
      {"a.pcx", "b.pcx"}, {"a.pcx", "b.PCX"}, {"a.pcx", "b.Pcx"},
      {"a.bmp", "b.bmp"}, {"a.bmp", "b.BMP"}, {"a.bmp", "b.bMp"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(loaded_width(copy_as(c.from, c.name)), 640);
   }
}

TEST_F(LoadScreenshotTest, ExtensionPicksTheReaderNotTheContent)
{
   /* A PCX file named .bmp goes to the BMP reader, which refuses it. */
   EXPECT_EQ(loaded_width(copy_as("a.pcx", "pcx-inside.bmp")), -1);
   EXPECT_EQ(loaded_width(copy_as("a.bmp", "bmp-inside.pcx")), -1);
   /* Neither is a RAW or a JPEG file. */
   for (const char *name : {"x.raw", "x.RAW", "x.Raw", "x.jpg", "x.JPG"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(loaded_width(copy_as("a.pcx", name)), -1);
   }
}

TEST_F(LoadScreenshotTest, UnknownOrMissingExtensionHasNoReader)
{
   for (const char *name : {"x.jpeg", "x.gif", "x.tif", "noextension", "x.pcx.", "x.pcxx", "x.bm",
                            "dir.pcx/inside", "dir.bmp/inside"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(loaded_width(copy_as("a.pcx", name)), -1);
   }
}

TEST_F(LoadScreenshotTest, DotInDirectoryNameOnly)
{
   /* The extension is taken from the file-name part alone. */
   EXPECT_EQ(loaded_width(copy_as("a.pcx", "some.dir/shot.pcx")), 640);
   EXPECT_EQ(loaded_width(copy_as("a.pcx", "other.pcx/shot")), -1);
}

TEST_F(LoadScreenshotTest, ContentPicksTheReaderWhateverTheName)
{
   const struct {
      const char *from, *name;
      int width;
   } cases[] = {
      {"a.pcx", "pcx-inside.bmp", 640}, {"a.bmp", "bmp-inside.pcx", 640},
      {"a.bmp", "no-extension", 640},   {"a.pcx", "x.gif", 640},
      {"a.bmp", "x.raw", 640},          {"a.pcx", "x.png", 640},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      PALETTE pal;
      BITMAP *bmp = load_screenshot_by_content(copy_as(c.from, c.name).c_str(), pal);
      EXPECT_EQ(bmp ? bmp->w : -1, c.width);
      if (bmp)
         destroy_bitmap(bmp);
   }
}

TEST_F(LoadScreenshotTest, ContentFallsBackToTheExtension)
{
   /* An empty file has no signature: its name decides, and its reader fails. */
   const std::string empty = path("empty.pcx");
   FILE *f = fopen(empty.c_str(), "wb");
   ASSERT_NE(f, nullptr);
   fclose(f);
   const IMAGE_FORMAT *format = find_format_by_content(empty.c_str());
   ASSERT_NE(format, nullptr);
   EXPECT_STREQ(format->extension, "pcx");
   EXPECT_EQ(find_format_by_content(path("absent.jpg").c_str()), find_format("JPG"));
   EXPECT_EQ(find_format_by_content(path("absent.gif").c_str()), nullptr);
   PALETTE pal;
   EXPECT_EQ(load_screenshot_by_content(empty.c_str(), pal), nullptr);
}

TEST(FormatTable, SelectorTypeListsInTheirOwnOrders)
{
   char types[64];
   format_type_list(LOAD_LIST, types, sizeof types);
   EXPECT_STREQ(types, "RAW;JPG;PCX;BMP");
   format_type_list(FILE_COMMAND_LIST, types, sizeof types);
   EXPECT_STREQ(types, "RAW;PCX;BMP;JPG");
   /* A buffer too small keeps what fits whole. */
   char small[9];
   format_type_list(LOAD_LIST, small, sizeof small);
   EXPECT_STREQ(small, "RAW;JPG");
}

TEST(FormatTable, TheViewersSavesHaveWritersAndPngIsOnlyWritten)
{
   for (const char *extension : {"jpg", "bmp", "pcx"}) {
      SCOPED_TRACE(extension);
      const IMAGE_FORMAT *format = find_format(extension);
      ASSERT_NE(format, nullptr);
      EXPECT_NE(format->write, nullptr);
      EXPECT_NE(format->read, nullptr);
   }
   const IMAGE_FORMAT *png = find_format("png");
   ASSERT_NE(png, nullptr);
   EXPECT_EQ(png->read, nullptr);
   EXPECT_EQ(png->load_list_place, 0);
   EXPECT_EQ(png->file_command_list_place, 0);
}

TEST_F(LoadScreenshotTest, MissingFile)
{
   EXPECT_EQ(loaded_width(path("absent.pcx")), -1);
   EXPECT_EQ(loaded_width(path("absent.raw")), -1);
   EXPECT_EQ(loaded_width(path("absent.jpg")), -1);
}

} // namespace
