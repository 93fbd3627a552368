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

/* read_with_allegro:
 *  Gives the file to Allegro's BMP reader, its PCX reader, or both.
 */
static void read_with_allegro(const char *path, int as_bmp, int as_pcx)
{
   PALETTE pal;
   memset(pal, 0, sizeof pal);
   BITMAP *bmp = as_bmp ? load_bmp(path, pal) : nullptr;
   if (bmp)
      destroy_bitmap(bmp);
   bmp = as_pcx ? load_pcx(path, pal) : nullptr;
   if (bmp)
      destroy_bitmap(bmp);
}

/* check_and_load:
 *  Reads the file as the viewer would: through each check, then Allegro's
 *  reader when the check accepts. Returns 1 when a check accepts.
 */
static int check_and_load(const char *path)
{
   const int bmp_safe = bmp_file_is_safe(path), pcx_safe = pcx_file_is_safe(path);
   read_with_allegro(path, bmp_safe, pcx_safe);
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
 *  replay [--unchecked] FILE...: prints "accepted" or "refused" and the file
 *  name for each file, then reads it as the viewer would. With --unchecked
 *  Allegro reads refused files too.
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
      const int bmp_safe = bmp_file_is_safe(argv[i]), pcx_safe = pcx_file_is_safe(argv[i]);
      printf("%s %s\n", bmp_safe || pcx_safe ? "accepted" : "refused", argv[i]);
      fflush(stdout);
      read_with_allegro(argv[i], bmp_safe || unchecked, pcx_safe || unchecked);
   }
   /* allegro_exit frees a block that it did not get from malloc, which a
      guard-page allocator takes for heap corruption: skip the exit hooks. */
   _exit(0);
}

#else

/* With PIXSCOPE_FUZZ_KEEP set to a folder, one accepted input in
   KEEP_ONE_IN (chosen by its hash) is copied there, for the guarded replay of
   a campaign's accepted inputs; the corpus alone holds too few of them. */
static const uint32_t KEEP_ONE_IN = 64;

static uint32_t hash_of(const uint8_t *data, size_t size)
{
   uint32_t h = 2166136261u; /* FNV-1a */
   for (size_t i = 0; i < size; i++)
      h = (h ^ data[i]) * 16777619u;
   return h;
}

static void keep_input(const uint8_t *data, size_t size)
{
   const char *dir = getenv("PIXSCOPE_FUZZ_KEEP");
   const uint32_t h = hash_of(data, size);
   if (!dir || h % KEEP_ONE_IN != 0)
      return;
   char path[4096];
   snprintf(path, sizeof path, "%s/accepted-%08x-%zu", dir, h, size);
   FILE *f = fopen(path, "wb");
   if (!f)
      return;
   fwrite(data, 1, size, f);
   fclose(f);
}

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
   if (written == static_cast<ssize_t>(size) && check_and_load(path))
      keep_input(data, size);
   unlink(path);
   return 0;
}

#endif
