/* Fuzz target of the BMP and PCX readers: each input read as the viewer
 * reads a BMP and a PCX file (read once, a BMP of a form Allegro does not
 * read rewritten, checked, and Allegro's reader given the same bytes when the
 * check accepts), and as a thumbnail reads a plain 8-bit one straight from
 * its bytes, which must give what Allegro's reader gives where it takes the
 * file.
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

/* pcx_is_accepted:
 *  Whether load_checked_pcx gives these bytes to Allegro.
 */
static int pcx_is_accepted(const uint8_t *data, size_t size)
{
   unsigned char *rewritten = nullptr;
   size_t bytes_size = 0;
   const int safe = checked_pcx_bytes(data, size, &rewritten, &bytes_size, nullptr) != nullptr;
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

/* expect_index_rows_as_read:
 *  Where read takes the file for a thumbnail, its rows and palette are
 *  bmp's and pal's; a difference aborts.
 */
static void expect_index_rows_as_read(int (*read)(const char *, INDEX_ROWS *, RGB *),
                                      const char *file, BITMAP *bmp, const RGB *pal)
{
   INDEX_ROWS rows;
   PALETTE own = {};
   if (read(file, &rows, own) != 0)
      return;
   int same =
      bmp && bitmap_color_depth(bmp) == VIEWER_DEPTH && rows.w == bmp->w && rows.h == bmp->h;
   for (int y = 0; same && y < rows.h; y++)
      for (int x = 0; same && x < rows.w; x++)
         same = rows.rows[y][x] == bmp->line[y][x];
   for (int i = 0; same && i < PAL_SIZE; i++)
      same = own[i].r == pal[i].r && own[i].g == pal[i].g && own[i].b == pal[i].b;
   destroy_index_rows(&rows);
   if (!same) {
      fprintf(stderr, "the thumbnail's reading differs from Allegro's\n");
      abort();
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
   const int bmp_safe = bmp_is_accepted(data, size), pcx_safe = pcx_is_accepted(data, size);
   PALETTE pal = {}; /* a reduction from truecolour fills only part of it */
   BITMAP *bmp = load_checked_bmp(file, pal, nullptr);
   expect_index_rows_as_read(read_bmp_index_rows, file, bmp, pal);
   read_through(bmp);
   PALETTE pcx_pal = {};
   BITMAP *pcx = load_checked_pcx(file, pcx_pal, nullptr);
   if (pcx)
      expect_header_size(read_pcx_size, file, pcx);
   expect_index_rows_as_read(read_pcx_index_rows, file, pcx, pcx_pal);
   read_through(pcx);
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
