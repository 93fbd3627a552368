/* Allegro's BMP and PCX writers through the stream that notices failed writes. */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "formats_internal.h"
#include "test_support.h"

namespace {

class CheckedStreamTest : public ScratchTest {
 protected:
   void SetUp() override
   {
      ASSERT_NO_FATAL_FAILURE(ScratchTest::SetUp());
      bmp = create_bitmap_ex(8, 64, 64);
      ASSERT_NE(bmp, nullptr);
      for (int y = 0; y < bmp->h; y++) {
         for (int x = 0; x < bmp->w; x++)
            bmp->line[y][x] = static_cast<unsigned char>(x * 3 + y);
      }
      for (int i = 0; i < PAL_SIZE; i++)
         pal[i].r = pal[i].g = pal[i].b = static_cast<unsigned char>(i & 63);
   }

   void TearDown() override
   {
      destroy_bitmap(bmp);
      ScratchTest::TearDown();
   }

   /* Runs a save in a child whose files may not grow past limit bytes; the
      child's exit status is the save's result (0 or 1). */
   int save_with_size_limit(BITMAP *image, rlim_t limit, const std::string &name, bool checked)
   {
      const pid_t child = fork();
      if (child == 0) {
         signal(SIGXFSZ, SIG_IGN);
         const struct rlimit r = {limit, limit};
         setrlimit(RLIMIT_FSIZE, &r);
         const std::string file = dir + "/" + name;
         const bool bmp_file = name.find(".bmp") != std::string::npos;
         int result;
         if (checked)
            result = save_image_checked(file.c_str(), bmp_file ? save_bmp_pf : save_pcx_pf, image,
                                        pal, nullptr);
         else
            result =
               bmp_file ? save_bmp(file.c_str(), image, pal) : save_pcx(file.c_str(), image, pal);
         _exit(result == 0 ? 0 : 1);
      }
      int status = -1;
      waitpid(child, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   }

   BITMAP *bmp = nullptr;
   PALETTE pal;
};

TEST_F(CheckedStreamTest, WritesWhatAllegrosOwnWriterWrites)
{
   for (const char *name : {"a.bmp", "a.pcx"}) {
      SCOPED_TRACE(name);
      const std::string ours = dir + "/ours-" + name, theirs = dir + "/theirs-" + name;
      const bool bmp_file = std::string(name).find(".bmp") != std::string::npos;
      ASSERT_EQ(
         save_image_checked(ours.c_str(), bmp_file ? save_bmp_pf : save_pcx_pf, bmp, pal, nullptr),
         0);
      ASSERT_EQ(bmp_file ? save_bmp(theirs.c_str(), bmp, pal) : save_pcx(theirs.c_str(), bmp, pal),
                0);
      std::string command = "cmp -s '";
      command += ours;
      command += "' '";
      command += theirs;
      command += "'";
      EXPECT_EQ(system(command.c_str()), 0);
   }
}

TEST_F(CheckedStreamTest, FullDiskIsAFailureWhereAllegroSeesSuccess)
{
   /* Files may grow to 600 bytes only. A 16 x 16 image fits in the one
      block that Allegro writes when it closes the file, and that write fails
      unnoticed by its own writers; a 64 x 64 one fails earlier, which they
      do notice. */
   BITMAP *small = create_bitmap_ex(8, 16, 16);
   ASSERT_NE(small, nullptr);
   clear_to_color(small, 9);
   for (const char *name : {"a.bmp", "a.pcx"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(save_with_size_limit(small, 600, name, false), 0) << "Allegro now notices";
      EXPECT_EQ(save_with_size_limit(small, 600, name, true), 1);
      EXPECT_EQ(save_with_size_limit(bmp, 600, name, true), 1);
      EXPECT_EQ(save_with_size_limit(small, 1 << 20, name, true), 0);
      EXPECT_EQ(save_with_size_limit(bmp, 1 << 20, name, true), 0);
   }
   destroy_bitmap(small);
}

TEST_F(CheckedStreamTest, FolderThatDoesNotExist)
{
   const std::string file = dir + "/missing/a.bmp";
   REASON reason;
   clear_reason(&reason);
   EXPECT_NE(save_image_checked(file.c_str(), save_bmp_pf, bmp, pal, &reason), 0);
   EXPECT_EQ(errno, ENOENT);
   EXPECT_STREQ(reason.text, strerror(ENOENT));
   struct stat st;
   EXPECT_NE(stat(file.c_str(), &st), 0);
}

TEST_F(CheckedStreamTest, AFailureSaysWhy)
{
   /* /dev/full takes the file and refuses every write, as a full disk does. */
   for (PACKFILE_WRITER_PROC write : {save_bmp_pf, save_pcx_pf}) {
      errno = 0;
      REASON reason;
      clear_reason(&reason);
      EXPECT_NE(save_image_checked("/dev/full", write, bmp, pal, &reason), 0);
      EXPECT_EQ(errno, ENOSPC);
      EXPECT_STREQ(reason.text, strerror(ENOSPC));
   }
}

TEST_F(CheckedStreamTest, CutPaletteIsWrittenAsItsLargestValue)
{
   /* A RAW palette cut short holds 255 in its missing components: the BMP
      and PCX read back hold 63 there, the most a component can be. */
   PALETTE cut;
   memcpy(cut, pal, sizeof cut);
   for (int i = 100; i < PAL_SIZE; i++)
      cut[i].r = cut[i].g = cut[i].b = 255;
   cut[99].b = 255;
   for (PACKFILE_WRITER_PROC write : {save_bmp_pf, save_pcx_pf}) {
      const std::string file = dir + (write == save_bmp_pf ? "/cut.bmp" : "/cut.pcx");
      SCOPED_TRACE(file);
      ASSERT_EQ(save_image_checked(file.c_str(), write, bmp, cut, nullptr), 0);
      PALETTE back;
      BITMAP *read = load_bitmap(file.c_str(), back);
      ASSERT_NE(read, nullptr);
      destroy_bitmap(read);
      for (int i = 0; i < PAL_SIZE; i++) {
         SCOPED_TRACE(i);
         EXPECT_EQ(back[i].r, i < 100 ? pal[i].r : 63);
         EXPECT_EQ(back[i].g, i < 100 ? pal[i].g : 63);
         EXPECT_EQ(back[i].b, i < 99 ? pal[i].b : 63);
      }
   }
}

TEST_F(CheckedStreamTest, ImageWithoutPixelsIsRefusedBeforeTheFileIsMade)
{
   for (int w : {0, -3}) {
      BITMAP *empty = create_bitmap_ex(8, w, w);
      ASSERT_NE(empty, nullptr);
      const std::string file = dir + "/empty.bmp";
      REASON reason;
      clear_reason(&reason);
      EXPECT_EQ(save_image_checked(file.c_str(), save_bmp_pf, empty, pal, &reason), 1);
      EXPECT_EQ(reason.level, REASON_REFUSED);
      EXPECT_EQ(std::string(reason.text), "an image of " + std::to_string(w) + " x " +
                                             std::to_string(w) + " pixels has none to write");
      EXPECT_FALSE(file_exists(file));
      destroy_bitmap(empty);
   }
}

} // namespace
