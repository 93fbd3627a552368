/* Fuzz target of the BMP and PCX readers: each input read as the viewer
 * reads a BMP and a PCX file (read once, a BMP of a form Allegro does not
 * read rewritten, checked, and Allegro's reader given the same bytes when the
 * check accepts).
 *
 * Allegro is not built with sanitizers, so its own overflows only show when
 * the inputs are replayed under a guard-page allocator (replay_guarded.sh).
 * The replay build prints "accepted" or "refused" for each input; with
 * PIXSCOPE_FUZZ_UNCHECKED=1 in its environment Allegro reads refused inputs
 * too, straight from the file, which shows what the checks keep from it.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "formats_internal.h"
#include "fuzz_input.h"

/* bmp_is_accepted:
 *  Whether load_checked_bmp gives these bytes to Allegro.
 */
static int bmp_is_accepted(const uint8_t *data, size_t size)
{
   unsigned char *rewritten = nullptr;
   size_t bytes_size = 0;
   const int safe = checked_bmp_bytes(data, size, &rewritten, &bytes_size, nullptr) != nullptr;
   free(rewritten);
   return safe;
}

/* read_through:
 *  Reads every row of a loaded image, then destroys it.
 */
static void read_through(BITMAP *bmp)
{
   if (bmp) {
      touch_bitmap(bmp);
      destroy_bitmap(bmp);
   }
}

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
   start_allegro();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   const char *file = input_as_file(data, size);
   const int bmp_safe = bmp_is_accepted(data, size),
             pcx_safe = pcx_data_is_safe(data, size, nullptr);
   PALETTE pal = {}; /* a reduction from truecolour fills only part of it */
   read_through(load_checked_bmp(file, pal, nullptr));
   read_through(load_checked_pcx(file, pal, nullptr));
#ifdef PIXSCOPE_FUZZ_REPLAY
   printf("%s\n", bmp_safe || pcx_safe ? "accepted" : "refused");
   const char *unchecked = getenv("PIXSCOPE_FUZZ_UNCHECKED");
   if (unchecked && unchecked[0] == '1') {
      if (!bmp_safe)
         read_through(load_bmp(file, pal));
      if (!pcx_safe)
         read_through(load_pcx(file, pal));
   }
#endif
   if (bmp_safe || pcx_safe)
      keep_input(data, size);
   return 0;
}
