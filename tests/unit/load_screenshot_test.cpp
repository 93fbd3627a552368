/* Which reader the extension picks. The readers are exercised through real
 * files: PCX and BMP written by Allegro, RAW and JPEG when their readers load. */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "app.h"
#include "test_support.h"

namespace {

class LoadScreenshotTest : public testing::Test {
 protected:
   static void SetUpTestSuite()
   {
      ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0);
   }

   void SetUp() override
   {
      dir = make_scratch_dir("dispatch");
      ASSERT_FALSE(dir.empty());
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

   void TearDown() override
   {
      remove_scratch_dir(dir);
   }

   std::string path(const std::string &name) const
   {
      return dir + "/" + name;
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

   std::string dir;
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

TEST_F(LoadScreenshotTest, MissingFile)
{
   EXPECT_EQ(loaded_width(path("absent.pcx")), -1);
   EXPECT_EQ(loaded_width(path("absent.raw")), -1);
   EXPECT_EQ(loaded_width(path("absent.jpg")), -1);
}

} // namespace
