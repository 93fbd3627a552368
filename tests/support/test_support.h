/* What the C++ tests share: files as bytes, the one image record the
 * reference tools' files are read into, netpbm files, the reference tools run
 * without a shell, and a scratch folder per test. */
#ifndef PIXSCOPE_TEST_SUPPORT_H
#define PIXSCOPE_TEST_SUPPORT_H

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <allegro.h>
#include <gtest/gtest.h>

using BYTES = std::vector<unsigned char>;

/* An 8-bit image as the reference tools see it: `channels` samples per pixel
 * (1 grey, 3 RGB), rows top first, and for a palette image its colour map
 * (r, g, b per entry). */
struct TEST_IMAGE {
   int w = 0, h = 0, channels = 0;
   BYTES samples;
   BYTES colormap;
};

/* The whole file, or nothing when it cannot be read; the bytes as the whole
 * file, true when all were written. */
BYTES read_bytes(const std::string &path);
bool write_bytes(const std::string &path, const BYTES &bytes);
bool file_exists(const std::string &path);

/* A binary PGM (1 channel) or PPM (3 channels) of maxval 255. read_pnm takes
 * comments in the header and leaves the colour map empty. */
bool write_pnm(const std::string &path, const TEST_IMAGE &image);
bool read_pnm(const std::string &path, TEST_IMAGE *image);

/* Runs a program found on PATH, without a shell, so that no argument needs
 * quoting: standard input from input_path and standard output to output_path
 * when given, standard error discarded. Returns its exit status, or -1 when
 * it could not be run or did not exit. */
int run_tool(const std::vector<std::string> &args, const std::string &input_path = "",
             const std::string &output_path = "");

/* The words of a command line written as one string (no quoting). */
std::vector<std::string> words(const std::string &line);

/* A new folder under /tmp named after what it holds ("" on failure), and its
 * removal with everything in it, read-only parts included. */
std::string make_scratch_dir(const char *what);
void remove_scratch_dir(const std::string &dir);

/* A test with Allegro started (no display: the SYSTEM_NONE driver) and a
 * scratch folder of its own. */
class ScratchTest : public testing::Test {
 protected:
   static void SetUpTestSuite()
   {
      ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0);
   }

   void SetUp() override
   {
      dir = make_scratch_dir("test");
      ASSERT_FALSE(dir.empty());
   }

   void TearDown() override
   {
      remove_scratch_dir(dir);
   }

   std::string path(const std::string &name) const
   {
      return dir + "/" + name;
   }

   std::string dir;
};

#endif
