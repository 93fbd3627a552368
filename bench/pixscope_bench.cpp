/* Speed and memory of the formats library against reference programs that do
 * the same work with the same library:
 *
 *    pixscope_bench [--quick] [--budget MS]
 *
 *    load_jpeg            against  djpeg -colors 256 -bmp -outfile /dev/null FILE
 *    save_jpeg_ex q95     against  cjpeg -quality 95 -outfile /dev/null FILE.ppm
 *    load_raw             against  one fread of the same file into a buffer
 *
 * The JPEG figures are the CPU time (user and system) of whole child
 * processes on both sides, each minus the same command's on a 1x1 image run
 * in the same round, which takes out process start-up, dynamic linking and
 * library set-up; CPU time rather than wall time, so that other load on the
 * machine disturbs the figures less. Our worker's drawing of the image it
 * writes is taken off too. RAW and fread are both ours, so they are timed
 * inside one process, in wall time. Peak memory is the child's ru_maxrss
 * above that of the same command on the 1x1 image.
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
#include "bench_worker.h"
#include "formats.h"

struct BENCH_SIZE {
   int w, h;
};

static const BENCH_SIZE BENCH_SIZES[] = {{320, 200}, {640, 480}, {1024, 768}, {4096, 4096}};
static const BENCH_SIZE BASELINE_SIZE = {1, 1};
static const int MIN_REPS = 11, MAX_REPS = 200;
static const double DEFAULT_BUDGET_MS = 2000, QUICK_BUDGET_MS = 300;
static const double JPEG_TARGET = 1.05, RAW_TARGET = 2.0;
static const long MEMORY_SLACK_KB = 512;

/* Where the files of one size lie. */
struct BENCH_FILES {
   std::string raw, ppm, jpg;
};

/* One side of a comparison, measured over many runs. */
struct SIDE {
   double ms = 0;       /* median, minus the baseline */
   long peak_kb = 0;    /* highest ru_maxrss, minus the baseline */
   bool failed = false; /* a run did not exit with status 0 */
   int status = 0;
};

/* self_path:
 *  The benchmark's own executable, which also serves as the worker.
 */
static std::string self_path()
{
   return std::filesystem::read_symlink("/proc/self/exe").string();
}

/* size_name:
 *  A size as "WxH".
 */
static std::string size_name(const BENCH_SIZE &s)
{
   return std::to_string(s.w) + "x" + std::to_string(s.h);
}

/* make_files:
 *  Draws the image of one size and writes it as RAW, as PPM and (through
 *  cjpeg, so that both decoders read the reference tool's own file) as JPEG.
 *  Reports whether our writer gives the same bytes as cjpeg.
 */
static bool make_files(const std::string &dir, const BENCH_SIZE &size, BENCH_FILES *files,
                       bool *same_bytes)
{
   const std::string base = dir + "/bench_" + size_name(size);
   files->raw = base + ".raw";
   files->ppm = base + ".ppm";
   files->jpg = base + ".jpg";
   PALETTE pal;
   hue_palette(pal);
   BITMAP *bmp = bench_bitmap(size.w, size.h);
   if (!bmp)
      return false;
   const std::string ours = base + "_ours.jpg";
   const JPEG_SAVE_OPTIONS options = {JPEG_SAVE_QUALITY, 0};
   bool ok = write_bench_raw(files->raw.c_str(), bmp, pal) == 0 &&
             write_bench_ppm(files->ppm.c_str(), bmp, pal) == 0 &&
             save_jpeg_ex(ours.c_str(), bmp, pal, &options) == 0;
   destroy_bitmap(bmp);
   ok =
      ok &&
      run_process({"cjpeg", "-quality", "95", "-outfile", files->jpg, files->ppm}, false).status ==
         0;
   if (ok) {
      const auto ours_size = std::filesystem::file_size(ours);
      *same_bytes = ours_size == std::filesystem::file_size(files->jpg) &&
                    run_process({"cmp", "-s", ours, files->jpg}, false).status == 0;
      std::filesystem::remove(ours);
   }
   return ok;
}

/* worker_ms:
 *  A worker's CPU time without its set-up (which it reports on standard
 *  output).
 */
static double worker_ms(const PROCESS_RUN &run)
{
   double setup_ms = 0, op_ms = 0;
   if (sscanf(run.out.c_str(), "%lf %lf", &setup_ms, &op_ms) != 2)
      return run.cpu_ms;
   return run.cpu_ms - setup_ms;
}

/* One command to measure, and whether it is one of our workers. */
struct COMMAND {
   std::vector<std::string> args;
   bool worker;
};

/* run_once:
 *  One run of a command; its time (set-up taken out) and peak memory.
 */
static PROCESS_RUN run_once(const std::string &launcher, const COMMAND &cmd, double *ms)
{
   PROCESS_RUN run = run_measured(launcher, cmd.args);
   *ms = cmd.worker ? worker_ms(run) : run.cpu_ms;
   return run;
}

/* Four commands measured together: ours and the reference, each with its
 * baseline (the same command on the 1x1 image). */
enum { OURS_BASE, OURS, REF_BASE, REF, COMMANDS };

/* measure_round:
 *  One run of each of the four commands; false when one fails.
 */
static bool measure_round(const std::string &launcher, const COMMAND cmds[COMMANDS],
                          double ms[COMMANDS], long kb[COMMANDS], SIDE sides[2])
{
   for (int k = 0; k < COMMANDS; k++) {
      const PROCESS_RUN run = run_once(launcher, cmds[k], &ms[k]);
      kb[k] = run.maxrss_kb;
      if (run.status != 0) {
         SIDE &side = sides[k < REF_BASE ? 0 : 1];
         side.failed = true;
         side.status = run.status;
         return false;
      }
   }
   return true;
}

/* measure_comparison:
 *  Runs the four commands in turn, round after round, as often as the time
 *  budget allows (the first round only warms the page cache). Each side's
 *  time is the median over the rounds of its run minus its baseline run of
 *  the same round, so that the machine's drift between rounds cancels; its
 *  memory is the median peak minus the baseline's median peak.
 */
static void measure_comparison(const std::string &launcher, const COMMAND cmds[COMMANDS],
                               double budget_ms, SIDE sides[2], double base_ms[2])
{
   double ms[COMMANDS];
   long kb[COMMANDS];
   if (!measure_round(launcher, cmds, ms, kb, sides))
      return;
   int reps = static_cast<int>(budget_ms / (ms[OURS_BASE] + ms[OURS] + ms[REF_BASE] + ms[REF]));
   reps = reps < MIN_REPS ? MIN_REPS : reps > MAX_REPS ? MAX_REPS : reps;
   std::vector<double> net[2], base[2], peak[COMMANDS];
   for (int i = 0; i < reps; i++) {
      if (!measure_round(launcher, cmds, ms, kb, sides))
         return;
      for (int side = 0; side < 2; side++) {
         net[side].push_back(ms[2 * side + 1] - ms[2 * side]);
         base[side].push_back(ms[2 * side]);
      }
      for (int k = 0; k < COMMANDS; k++)
         peak[k].push_back(static_cast<double>(kb[k]));
   }
   for (int side = 0; side < 2; side++) {
      sides[side].ms = median(net[side]);
      sides[side].peak_kb = static_cast<long>(median(peak[2 * side + 1]) - median(peak[2 * side]));
      base_ms[side] = median(base[side]);
   }
}

/* The command line of our side and of the reference side of a comparison. */
typedef COMMAND (*OURS_COMMAND_PROC)(const std::string &self, const BENCH_FILES &f,
                                     const BENCH_SIZE &s);
typedef COMMAND (*REFERENCE_COMMAND_PROC)(const BENCH_FILES &f);

/* The commands of one comparison for a set of files. */
struct COMPARISON {
   const char *name;
   OURS_COMMAND_PROC ours;
   REFERENCE_COMMAND_PROC reference;
   bool bitmap_extra; /* our side holds a bitmap that the reference does not */
   const char *reference_name;
};

/* ours_load_jpeg:
 *  A worker that loads the file with load_jpeg.
 */
static COMMAND ours_load_jpeg(const std::string &self, const BENCH_FILES &f, const BENCH_SIZE &)
{
   return {{self, "--worker", "load_jpeg", f.jpg}, true};
}

/* djpeg_command:
 *  djpeg decoding the same file, quantised to 256 colours as we do.
 */
static COMMAND djpeg_command(const BENCH_FILES &f)
{
   return {{"djpeg", "-colors", "256", "-bmp", "-outfile", "/dev/null", f.jpg}, false};
}

/* ours_save_jpeg:
 *  A worker that draws the image and writes it with save_jpeg_ex.
 */
static COMMAND ours_save_jpeg(const std::string &self, const BENCH_FILES &, const BENCH_SIZE &s)
{
   return {{self, "--worker", "save_jpeg", std::to_string(s.w), std::to_string(s.h), "/dev/null"},
           true};
}

/* cjpeg_command:
 *  cjpeg compressing the PPM of the same samples.
 */
static COMMAND cjpeg_command(const BENCH_FILES &f)
{
   return {{"cjpeg", "-quality", "95", "-outfile", "/dev/null", f.ppm}, false};
}

static const COMPARISON JPEG_COMPARISONS[] = {
   {"load_jpeg", ours_load_jpeg, djpeg_command, false, "djpeg -colors 256 -bmp"},
   {"save_jpeg_ex q95", ours_save_jpeg, cjpeg_command, true, "cjpeg -quality 95"},
};

/* print_row:
 *  One line of the table; the memory verdict allows the bitmap on our side
 *  where the reference holds no image.
 */
static void print_row(const BENCH_SIZE &size, const char *name, const char *reference,
                      const SIDE &ours, const SIDE &ref, double target, long allowance_kb)
{
   if (ours.failed || ref.failed) {
      const bool null_reader = ours.failed && ours.status == WORKER_NULL_RESULT;
      printf("%-10s %-17s %s\n", size_name(size).c_str(), name,
             null_reader   ? "n/a: the reader gave NULL (not in this build)"
             : ours.failed ? "n/a: our side failed"
                           : "n/a: the reference failed");
      return;
   }
   const double ratio = ref.ms > 0 ? ours.ms / ref.ms : 0;
   const bool memory_ok = ours.peak_kb <= allowance_kb + MEMORY_SLACK_KB;
   printf("%-10s %-17s %9.3f %9.3f %6.3f %-4s %9ld %9ld %9ld %-4s  %s\n", size_name(size).c_str(),
          name, ours.ms, ref.ms, ratio, ratio <= target ? "ok" : "SLOW", ours.peak_kb, ref.peak_kb,
          allowance_kb, memory_ok ? "ok" : "OVER", reference);
}

/* subtract_baseline:
 *  Takes the 1x1 image's time and memory off a side.
 */
static void subtract_baseline(SIDE *side, const SIDE &base)
{
   side->ms -= base.ms;
   side->peak_kb -= base.peak_kb;
}

/* bitmap_kb:
 *  The pixel memory of an 8-bit bitmap of the size, in KB.
 */
static long bitmap_kb(const BENCH_SIZE &s)
{
   return (static_cast<long>(s.w) * s.h + 1023) / 1024;
}

/* bench_jpeg:
 *  Both JPEG comparisons at every size.
 */
static void bench_jpeg(const std::string &self, const std::string &launcher,
                       const std::vector<BENCH_SIZE> &sizes, const std::vector<BENCH_FILES> &files,
                       const BENCH_FILES &base_files, double budget_ms)
{
   for (const COMPARISON &c : JPEG_COMPARISONS) {
      for (size_t i = 0; i < sizes.size(); i++) {
         const COMMAND cmds[COMMANDS] = {c.ours(self, base_files, BASELINE_SIZE),
                                         c.ours(self, files[i], sizes[i]), c.reference(base_files),
                                         c.reference(files[i])};
         SIDE sides[2];
         double base_ms[2] = {0, 0};
         measure_comparison(launcher, cmds, budget_ms, sides, base_ms);
         if (i == 0 && !sides[0].failed && !sides[1].failed)
            printf("%-10s %-17s %9.3f %9.3f   (whole process on 1x1: taken off each run)\n",
                   "baseline", c.name, base_ms[0], base_ms[1]);
         const long allowance = sides[1].peak_kb + (c.bitmap_extra ? bitmap_kb(sizes[i]) : 0);
         print_row(sizes[i], c.name, c.reference_name, sides[0], sides[1], JPEG_TARGET, allowance);
      }
   }
}

/* raw_peaks:
 *  Peak memory of one load_raw and of one fread, each in a process of its own.
 */
static bool raw_peaks(const std::string &self, const std::string &launcher, const std::string &file,
                      SIDE sides[2])
{
   const char *ops[2] = {"load_raw", "fread"};
   for (int k = 0; k < 2; k++) {
      const PROCESS_RUN run = run_measured(launcher, {self, "--worker", ops[k], file});
      if (run.status != 0) {
         sides[k].failed = true;
         sides[k].status = run.status;
         return false;
      }
      sides[k].peak_kb = run.maxrss_kb;
   }
   return true;
}

/* bench_raw:
 *  load_raw against fread: times inside one process, memory per process.
 */
static void bench_raw(const std::string &self, const std::string &launcher,
                      const std::vector<BENCH_SIZE> &sizes, const std::vector<BENCH_FILES> &files,
                      const BENCH_FILES &base_files, double budget_ms)
{
   SIDE base[2];
   raw_peaks(self, launcher, base_files.raw, base);
   for (size_t i = 0; i < sizes.size(); i++) {
      SIDE sides[2];
      if (!raw_peaks(self, launcher, files[i].raw, sides)) {
         print_row(sizes[i], "load_raw", "fread", sides[0], sides[1], RAW_TARGET, 0);
         continue;
      }
      /* A first pair in-process tells how many repetitions fit the budget. */
      const PROCESS_RUN probe =
         run_process({self, "--worker", "raw_vs_fread", files[i].raw, "1"}, true);
      double raw_ms = 0, fread_ms = 0;
      sscanf(probe.out.c_str(), "%lf %lf", &raw_ms, &fread_ms);
      int reps = static_cast<int>(budget_ms / (raw_ms + fread_ms + 1e-3));
      reps = reps < MIN_REPS ? MIN_REPS : reps > 20 * MAX_REPS ? 20 * MAX_REPS : reps;
      const PROCESS_RUN run =
         run_process({self, "--worker", "raw_vs_fread", files[i].raw, std::to_string(reps)}, true);
      if (run.status != 0 || sscanf(run.out.c_str(), "%lf %lf", &raw_ms, &fread_ms) != 2) {
         sides[0].failed = true;
         sides[0].status = run.status;
      }
      sides[0].ms = raw_ms;
      sides[1].ms = fread_ms;
      subtract_baseline(&sides[0], {0, base[0].peak_kb});
      subtract_baseline(&sides[1], {0, base[1].peak_kb});
      print_row(sizes[i], "load_raw", "one fread of the file (same process)", sides[0], sides[1],
                RAW_TARGET, bitmap_kb(sizes[i]));
   }
}

/* print_header:
 *  How to read the table, and its column titles.
 */
static void print_header()
{
   printf("Times in ms: CPU time of the process for the JPEG rows, wall time in one process for\n"
          "load_raw; medians. Ratio = ours / reference. Peak memory in KB above the same command\n"
          "on a 1x1 image (RSS, to about 100 KB). Allowed memory: the reference's peak (libjpeg's\n"
          "working memory and, for djpeg, its own image buffer), plus the bitmap where the\n"
          "reference holds no image (cjpeg), plus %ld KB of slack; for load_raw the bitmap.\n\n",
          MEMORY_SLACK_KB);
   printf("%-10s %-17s %9s %9s %6s %-4s %9s %9s %9s %-4s  %s\n", "size", "operation", "ours", "ref",
          "ratio", "", "ours KB", "ref KB", "allowed", "", "reference");
}

/* main:
 *  Makes the images in a temporary folder, checks that our writer and cjpeg
 *  agree on them, prints the table, and removes the folder.
 */
int main(int argc, char **argv)
{
   if (argc > 1 && strcmp(argv[1], "--worker") == 0)
      return run_worker(argc - 2, argv + 2);

   double budget_ms = DEFAULT_BUDGET_MS;
   bool quick = false;
   for (int i = 1; i < argc; i++) {
      if (strcmp(argv[i], "--quick") == 0) {
         quick = true;
         budget_ms = QUICK_BUDGET_MS;
      } else if (strcmp(argv[i], "--budget") == 0 && i + 1 < argc) {
         budget_ms = atof(argv[++i]);
      } else {
         fprintf(stderr, "usage: pixscope_bench [--quick] [--budget MS]\n");
         return 2;
      }
   }
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      fprintf(stderr, "pixscope_bench: cannot start Allegro\n");
      return 1;
   }

   char tmpl[] = "/tmp/pixscope-bench-XXXXXX";
   if (!mkdtemp(tmpl)) {
      fprintf(stderr, "pixscope_bench: cannot make a temporary folder\n");
      return 1;
   }
   const std::string dir = tmpl;
   std::vector<BENCH_SIZE> sizes;
   std::vector<BENCH_FILES> files;
   BENCH_FILES base_files;
   bool same = true, all_same = true;
   bool ok = make_files(dir, BASELINE_SIZE, &base_files, &same);
   for (const BENCH_SIZE &s : BENCH_SIZES) {
      if (quick && s.w > 1024)
         continue;
      BENCH_FILES f;
      ok = ok && make_files(dir, s, &f, &same);
      all_same = all_same && same;
      sizes.push_back(s);
      files.push_back(f);
   }
   if (!ok) {
      fprintf(stderr, "pixscope_bench: cannot make the images in %s\n", dir.c_str());
      std::filesystem::remove_all(dir);
      return 1;
   }
   printf("save_jpeg_ex q95 and cjpeg -quality 95 write %s files at every size.\n\n",
          all_same ? "identical" : "DIFFERENT");
   print_header();
   const std::string self = self_path();
   const std::string launcher =
      (std::filesystem::path(self).parent_path() / "bench_launch").string();
   bench_jpeg(self, launcher, sizes, files, base_files, budget_ms);
   bench_raw(self, launcher, sizes, files, base_files, budget_ms);
   std::filesystem::remove_all(dir);
   return 0;
}
