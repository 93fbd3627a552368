/* What the reader fuzz targets share: Allegro without a display, each input
 * handed to a reader as a file (an in-memory one, named through /proc), and,
 * built with PIXSCOPE_FUZZ_REPLAY instead of libFuzzer, a plain main that
 * replays the files and folders named on its command line. */
#ifndef PIXSCOPE_READER_FUZZ_INPUT_H
#define PIXSCOPE_READER_FUZZ_INPUT_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include <allegro.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

/* start_allegro:
 *  Allegro's system without a display, at the viewer's colour depth.
 */
static inline void start_allegro()
{
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      fprintf(stderr, "cannot start Allegro\n");
      abort();
   }
   set_color_depth(8);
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

#ifdef PIXSCOPE_FUZZ_REPLAY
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
 *  Replays every file named, and every file below every folder named.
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
   return replayed > 0 ? 0 : 1;
}
#endif

#endif
