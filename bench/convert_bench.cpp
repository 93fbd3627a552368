/* Speed of pixscope-convert, side by side with netpbm in one run:
 *
 *    pixscope_convert_bench CONVERTER [--quick]
 *
 *    RAW 1024x768 -> PNG   against  pnmtopng of the same pixels (a PPM of the
 *                                   window's colours), both writing a file
 *    a batch of N small RAW files to PNG, for N = 250, 500, 1000
 *
 * The single conversion is the CPU time (user and system) of whole processes,
 * each minus the same command's on a 1x1 picture run in the same round, which
 * takes out start-up and library set-up; the median of the rounds. The goal is
 * at most 1.5 times pnmtopng's. The batch is one process per size, timed on
 * the wall clock, less a batch of one file (the start-up); it grows linearly
 * when the time per file stays the same, so the ratios printed are each
 * size's time per file over the smallest's.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <allegro.h>
#include <unistd.h>

#include "bench_images.h"
#include "bench_process.h"
#include "formats.h"

static const int BIG_W = 1024, BIG_H = 768;
static const int SMALL_W = 64, SMALL_H = 48;
static const int BATCH_SIZES[] = {250, 500, 1000};
static const int ROUNDS = 15, QUICK_ROUNDS = 3;
static const int BATCH_ROUNDS = 5;
static const double PNG_TARGET = 1.5;

/* write_window_ppm:
 *  The bitmap in the colours the window shows, as a binary PPM.
 */
static int write_window_ppm(const char *path, BITMAP *bmp, const RGB *pal)
{
   FILE *f = fopen(path, "wb");
   if (!f)
      return 1;
   fprintf(f, "P6\n%d %d\n255\n", bmp->w, bmp->h);
   for (int y = 0; y < bmp->h; y++) {
      for (int x = 0; x < bmp->w; x++) {
         const RGB &e = pal[bmp->line[y][x]];
         putc(screen_component(e.r), f);
         putc(screen_component(e.g), f);
         putc(screen_component(e.b), f);
      }
   }
   return fclose(f) != 0;
}

/* make_picture:
 *  The benchmark's picture of one size as RAW and as PPM.
 */
static bool make_picture(const std::string &base, int w, int h)
{
   PALETTE pal;
   hue_palette(pal);
   BITMAP *bmp = bench_bitmap(w, h);
   if (!bmp)
      return false;
   const bool ok = save_raw((base + ".raw").c_str(), bmp, pal, nullptr) == 0 &&
                   write_window_ppm((base + ".ppm").c_str(), bmp, pal) == 0;
   destroy_bitmap(bmp);
   return ok;
}

/* cpu_ms:
 *  One measured run's CPU time, or -1 when the command failed.
 */
static double cpu_ms(const std::string &launcher, const std::vector<std::string> &args)
{
   const PROCESS_RUN run = run_measured(launcher, args);
   return run.exited && run.status == 0 ? run.cpu_ms : -1;
}

/* pnmtopng_command:
 *  pnmtopng writing a file, as the converter does, through a shell that the
 *  baseline pays for too.
 */
static std::vector<std::string> pnmtopng_command(const std::string &base)
{
   return {"sh", "-c", "pnmtopng '" + base + ".ppm' > '" + base + "_netpbm.png'"};
}

/* bench_single:
 *  Our conversion against pnmtopng's on the 1024x768 picture.
 */
static bool bench_single(const std::string &converter, const std::string &launcher,
                         const std::string &dir, int rounds)
{
   const std::string big = dir + "/big", tiny = dir + "/tiny";
   if (!make_picture(big, BIG_W, BIG_H) || !make_picture(tiny, 1, 1))
      return false;
   std::vector<double> ours, theirs;
   for (int r = 0; r < rounds; r++) {
      const double o = cpu_ms(launcher, {converter, big + ".raw", big + ".png"});
      const double o1 = cpu_ms(launcher, {converter, tiny + ".raw", tiny + ".png"});
      const double t = cpu_ms(launcher, pnmtopng_command(big));
      const double t1 = cpu_ms(launcher, pnmtopng_command(tiny));
      if (o < 0 || o1 < 0 || t < 0 || t1 < 0) {
         fprintf(stderr, "a conversion failed\n");
         return false;
      }
      ours.push_back(o - o1);
      theirs.push_back(t - t1);
   }
   const double o = median(ours), t = median(theirs);
   const auto our_size = std::filesystem::file_size(big + ".png");
   const auto their_size = std::filesystem::file_size(big + "_netpbm.png");
   printf("RAW %dx%d -> PNG: pixscope-convert %.2f ms, pnmtopng %.2f ms (CPU, start-up taken "
          "off), ratio %.2f (goal <= %.1f) %s\n",
          BIG_W, BIG_H, o, t, o / t, PNG_TARGET, o / t <= PNG_TARGET ? "ok" : "SLOW");
   printf("  file sizes: ours %lu bytes, pnmtopng's %lu bytes\n",
          static_cast<unsigned long>(our_size), static_cast<unsigned long>(their_size));
   return true;
}

/* batch_wall_ms:
 *  The median wall time of batches of the first n files into an empty
 *  folder, or -1 when one failed.
 */
static double batch_wall_ms(const std::string &converter, const std::string &launcher,
                            const std::string &dir, const std::vector<std::string> &names, int n)
{
   const std::string out = dir + "/batch_" + std::to_string(n);
   std::filesystem::create_directory(out);
   std::vector<std::string> args = {converter, "--to", "png", "--dir", out};
   args.insert(args.end(), names.begin(), names.begin() + n);
   std::vector<double> walls;
   for (int r = 0; r < BATCH_ROUNDS; r++) {
      const PROCESS_RUN run = run_measured(launcher, args);
      std::filesystem::remove_all(out); /* each run writes new files */
      std::filesystem::create_directory(out);
      if (!run.exited || run.status != 0) {
         fprintf(stderr, "the batch of %d failed\n", n);
         return -1;
      }
      walls.push_back(run.wall_ms);
   }
   return median(walls);
}

/* bench_batch:
 *  One batch run per size over the same small files; the time per file,
 *  with a batch of one file (the process's start-up) taken off.
 */
static bool bench_batch(const std::string &converter, const std::string &launcher,
                        const std::string &dir)
{
   const int most = BATCH_SIZES[sizeof BATCH_SIZES / sizeof BATCH_SIZES[0] - 1];
   std::vector<std::string> names;
   for (int i = 0; i < most; i++) {
      const std::string base = dir + "/small_" + std::to_string(i);
      if (i == 0 && !make_picture(base, SMALL_W, SMALL_H))
         return false;
      if (i > 0)
         std::filesystem::copy_file(dir + "/small_0.raw", base + ".raw");
      names.push_back(base + ".raw");
   }
   const double start_up = batch_wall_ms(converter, launcher, dir, names, 1);
   if (start_up < 0)
      return false;
   double first_per_file = 0;
   for (const int n : BATCH_SIZES) {
      const double wall = batch_wall_ms(converter, launcher, dir, names, n);
      if (wall < 0)
         return false;
      const double per_file = (wall - start_up) / (n - 1);
      if (first_per_file == 0)
         first_per_file = per_file;
      printf("batch of %4d %dx%d RAW -> PNG: %8.1f ms wall, %.3f ms per further file, "
             "ratio to the first batch's %.2f\n",
             n, SMALL_W, SMALL_H, wall, per_file, per_file / first_per_file);
   }
   return true;
}

int main(int argc, char **argv)
{
   if (argc < 2) {
      fprintf(stderr, "usage: pixscope_convert_bench CONVERTER [--quick]\n");
      return 2;
   }
   const bool quick = argc > 2 && strcmp(argv[2], "--quick") == 0;
   const std::string converter = std::filesystem::absolute(argv[1]).string();
   const std::string launcher =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bench_launch").string();
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return 1;
   char tmpl[] = "/tmp/pixscope-convert-bench-XXXXXX";
   if (!mkdtemp(tmpl))
      return 1;
   const std::string dir = tmpl;
   const bool ok = bench_single(converter, launcher, dir, quick ? QUICK_ROUNDS : ROUNDS) &&
                   bench_batch(converter, launcher, dir);
   std::filesystem::remove_all(dir);
   return ok ? 0 : 1;
}
