/* What the fuzz targets share: Allegro without a display, each input handed
 * to a reader as a file (an in-memory one, named through /proc), and, built
 * with PIXSCOPE_FUZZ_REPLAY instead of libFuzzer, a plain main that replays
 * the files and folders named on its command line. */
#ifndef PIXSCOPE_FUZZ_INPUT_H
#define PIXSCOPE_FUZZ_INPUT_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include <allegro.h>

#include "formats_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

/* The viewer reads every image at its screen's depth. */
static const int VIEWER_DEPTH = 8;

/* start_allegro:
 *  Allegro's system without a display, at the viewer's colour depth.
 */
static inline void start_allegro()
{
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      fprintf(stderr, "cannot start Allegro\n");
      abort();
   }
   set_color_depth(VIEWER_DEPTH);
}

/* input_as_file:
 *  Puts the input into a memory file made once per process and returns a
 *  name under which fopen and pack_fopen open it from the start.
 */
static inline const char *input_as_file(const uint8_t *data, size_t size)
{
   static int fd = -1;
   static char name[64];
   if (fd < 0) {
      fd = memfd_create("pixscope-fuzz-input", 0);
      if (fd < 0) {
         perror("memfd_create");
         abort();
      }
      snprintf(name, sizeof(name), "/proc/self/fd/%d", fd);
   }
   if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
      perror("memory file");
      abort();
   }
   return name;
}

/* touch_bitmap:
 *  Reads every byte of every row, so that a row outside the bitmap's memory
 *  shows under AddressSanitizer.
 */
static inline unsigned touch_bitmap(BITMAP *bmp)
{
   unsigned sum = 0;
   const int row_bytes = bmp->w * ((bitmap_color_depth(bmp) + 7) / 8);
   for (int y = 0; y < bmp->h; y++) {
      for (int x = 0; x < row_bytes; x++)
         sum += bmp->line[y][x];
   }
   return sum;
}

/* expect_header_size:
 *  Aborts unless the size reader reads the header of the file that gave bmp
 *  and finds bmp's size there.
 */
static inline void expect_header_size(SIZE_PROC read_size, const char *file, const BITMAP *bmp)
{
   int w = -1, h = -1;
   if (read_size(file, &w, &h, nullptr) != 0 || w != bmp->w || h != bmp->h) {
      fprintf(stderr, "header size %dx%d, image %dx%d\n", w, h, bmp->w, bmp->h);
      abort();
   }
}

#ifdef PIXSCOPE_FUZZ_REPLAY
#if defined(__SANITIZE_ADDRESS__)
#define PIXSCOPE_LEAK_CHECK_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PIXSCOPE_LEAK_CHECK_AT_EXIT 1
#endif
#endif
#ifndef PIXSCOPE_LEAK_CHECK_AT_EXIT
#define PIXSCOPE_LEAK_CHECK_AT_EXIT 0
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);

/* replay_file:
 *  Runs the target once on the bytes of one file.
 */
static inline void replay_file(const std::filesystem::path &path)
{
   std::ifstream in(path, std::ios::binary);
   const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
   LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

/* main:
 *  Replays every file named, and every file below every folder named. Only
 *  a sanitizer's leak check needs the exit hooks: without one the process
 *  ends at once, because allegro_exit frees a block that it did not get from
 *  malloc, which a guard-page allocator takes for heap corruption.
 */
int main(int argc, char **argv)
{
   LLVMFuzzerInitialize(&argc, &argv);
   int replayed = 0;
   for (int i = 1; i < argc; i++) {
      std::vector<std::filesystem::path> files;
      if (std::filesystem::is_directory(argv[i])) {
         for (const auto &entry : std::filesystem::recursive_directory_iterator(argv[i])) {
            if (entry.is_regular_file())
               files.push_back(entry.path());
         }
      } else {
         files.push_back(argv[i]);
      }
      std::sort(files.begin(), files.end());
      for (const auto &file : files) {
         replay_file(file);
         replayed++;
      }
   }
   printf("replayed %d inputs\n", replayed);
   const int status = replayed > 0 ? 0 : 1;
#if !PIXSCOPE_LEAK_CHECK_AT_EXIT
   fflush(stdout);
   _exit(status);
#endif
   return status;
}
#endif

#endif
