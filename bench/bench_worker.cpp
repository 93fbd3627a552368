#include "bench_worker.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "bench_images.h"
#include "bench_process.h"
#include "formats.h"

static const int BENCH_QUALITY = JPEG_SAVE_QUALITY;

/* read_whole_file:
 *  The plain-C reference for the RAW reader: the file's bytes into one
 *  buffer with one fread. Returns 0 on success.
 */
static int read_whole_file(const char *path)
{
   struct stat st;
   if (stat(path, &st) != 0)
      return 1;
   const size_t size = static_cast<size_t>(st.st_size);
   unsigned char *buffer = static_cast<unsigned char *>(malloc(size ? size : 1));
   FILE *f = fopen(path, "rb");
   const bool ok = buffer && f && fread(buffer, 1, size, f) == size;
   if (f)
      fclose(f);
   /* Keep the read from being optimised away. */
   volatile unsigned char sink = ok && size ? buffer[size - 1] : 0;
   (void)sink;
   free(buffer);
   return ok ? 0 : 1;
}

/* load_and_release:
 *  One reader call and the release of its bitmap; 0, or WORKER_NULL_RESULT.
 */
typedef BITMAP *(*LOAD_PROC)(const char *filename, RGB *pal);

static int load_and_release(LOAD_PROC reader, const char *path)
{
   PALETTE pal;
   BITMAP *bmp = reader(path, pal);
   if (!bmp)
      return WORKER_NULL_RESULT;
   destroy_bitmap(bmp);
   return 0;
}

/* save_drawn_bitmap:
 *  Draws the bitmap (timed as setup), then writes it at quality 95 in colour.
 */
static int save_drawn_bitmap(int w, int h, const char *out, double *setup_ms)
{
   const double start = cpu_now_ms();
   PALETTE pal;
   hue_palette(pal);
   BITMAP *bmp = bench_bitmap(w, h);
   *setup_ms = cpu_now_ms() - start;
   if (!bmp)
      return 1;
   const JPEG_SAVE_OPTIONS options = {BENCH_QUALITY, 0};
   const int result = save_jpeg_ex(out, bmp, pal, &options);
   destroy_bitmap(bmp);
   return result;
}

/* raw_vs_fread:
 *  Alternates load_raw and a plain fread of the same file in this process and
 *  prints the median time of each.
 */
static int raw_vs_fread(const char *path, int reps)
{
   std::vector<double> raw_ms, fread_ms;
   for (int i = 0; i < reps; i++) {
      double start = now_ms();
      if (load_and_release(load_raw, path) != 0)
         return WORKER_NULL_RESULT;
      raw_ms.push_back(now_ms() - start);
      start = now_ms();
      if (read_whole_file(path) != 0)
         return 1;
      fread_ms.push_back(now_ms() - start);
   }
   printf("%.6f %.6f\n", median(raw_ms), median(fread_ms));
   return 0;
}

/* run_worker:
 *  One operation, timed from inside in CPU time; the set-up time is reported
 *  apart so that the caller can take it off the process's CPU time.
 */
int run_worker(int argc, char **argv)
{
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return 1;
   if (argc < 2)
      return 2;
   const std::string op = argv[0];
   double setup_ms = 0;
   int result = 2;
   const double start = cpu_now_ms();
   if (op == "load_jpeg")
      result = load_and_release(load_jpeg, argv[1]);
   else if (op == "load_raw")
      result = load_and_release(load_raw, argv[1]);
   else if (op == "fread")
      result = read_whole_file(argv[1]);
   else if (op == "save_jpeg" && argc == 4)
      result = save_drawn_bitmap(atoi(argv[1]), atoi(argv[2]), argv[3], &setup_ms);
   else if (op == "raw_vs_fread" && argc == 3)
      return raw_vs_fread(argv[1], atoi(argv[2]));
   const double total_ms = cpu_now_ms() - start;
   if (result == 0)
      printf("%.6f %.6f\n", setup_ms, total_ms - setup_ms);
   return result;
}
