/* Fuzz target of the BMP and PCX checks, each followed by Allegro's reader
 * when it accepts, as the viewer's load path does.
 *
 * Allegro is not built with sanitizers, so its own overflows only show when
 * the inputs are replayed under a guard-page allocator: built with
 * -DPIXSCOPE_REPLAY_MAIN (see replay_guarded.sh) this file is a plain program
 * that takes the files to read on its command line instead.
 */
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <allegro.h>

#include "formats.h"

/* The viewer reads every image at its screen's depth. */
static const int VIEWER_DEPTH = 8;

/* check_and_load:
 *  Reads the file as the viewer would: through the check of the format whose
 *  signature it carries, then Allegro's reader. With unchecked set the reader
 *  runs on refused files too. Returns 1 when the check accepts.
 */
static int check_and_load(const char *path, int unchecked)
{
   const int bmp_safe = bmp_file_is_safe(path), pcx_safe = pcx_file_is_safe(path);
   PALETTE pal;
   memset(pal, 0, sizeof pal);
   BITMAP *bmp = nullptr;
   if (bmp_safe || unchecked)
      bmp = load_bmp(path, pal);
   if (bmp)
      destroy_bitmap(bmp);
   bmp = nullptr;
   if (pcx_safe || unchecked)
      bmp = load_pcx(path, pal);
   if (bmp)
      destroy_bitmap(bmp);
   return bmp_safe || pcx_safe;
}

static int start_allegro(void)
{
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return 0;
   set_color_depth(VIEWER_DEPTH);
   return 1;
}

#ifdef PIXSCOPE_REPLAY_MAIN

/* main:
 *  replay [--unchecked] FILE...: reads each file; prints "accepted" or
 *  "refused" and the file name per line.
 */
int main(int argc, char **argv)
{
   if (!start_allegro())
      return 2;
   int first = 1, unchecked = 0;
   if (argc > 1 && strcmp(argv[1], "--unchecked") == 0) {
      unchecked = 1;
      first = 2;
   }
   for (int i = first; i < argc; i++) {
      const int accepted = check_and_load(argv[i], unchecked);
      printf("%s %s\n", accepted ? "accepted" : "refused", argv[i]);
      fflush(stdout);
   }
   /* allegro_exit frees a block that it did not get from malloc, which a
      guard-page allocator takes for heap corruption: skip the exit hooks. */
   _exit(0);
}

#else

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   return start_allegro() ? 0 : 1;
}

/* LLVMFuzzerTestOneInput:
 *  The readers take file names, so each input goes through a temporary file.
 */
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   char path[] = "/tmp/pixscope-fuzz-XXXXXX";
   const int fd = mkstemp(path);
   if (fd < 0)
      abort();
   const ssize_t written = write(fd, data, size);
   close(fd);
   if (written == static_cast<ssize_t>(size))
      check_and_load(path, 0);
   unlink(path);
   return 0;
}

#endif
