/* pixscope-open: the viewer, started on a file, as a file manager starts it.
 *
 *    pixscope-open FILE
 *
 * The first turn shows FILE (read by its content, whatever its name) with
 * no title screen or load selector before it; every later turn is the
 * viewer's own. A file manager shows a program's standard error at best;
 * the viewer's fatal messages go to standard error as well as to standard
 * output.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app.h"

static const int STATUS_USAGE = 2;
static const int STATUS_FAILED = 1;
static const char USAGE[] = "usage: pixscope-open FILE  (or --help, --version)\n";
static const char HELP[] =
   "usage: pixscope-open FILE\n"
   "\n"
   "Shows FILE (a RAW, JPEG, PCX or BMP screenshot, told by its content) in the\n"
   "PIXSCOPE viewer, which then goes on as usual: ESC leads to its title screen\n"
   "and load selector. It needs an X display.\n"
   "\n"
   "  --help     print this help and exit\n"
   "  --version  print the version and exit\n"
   "\n"
   "Exit status: 0 when the viewer ends normally, 1 when FILE cannot be read or\n"
   "fits no screen (or no window can be opened), 2 for a usage error.\n";

/* make_absolute:
 *  The path against the working directory, into out (PATH_BUFFER_SIZE
 *  bytes); 0 when the working directory is unknown or the result too long.
 */
static int make_absolute(const char *path, char *out)
{
   errno = 0;
   if (path[0] == '/')
      return snprintf(out, PATH_BUFFER_SIZE, "%s", path) < PATH_BUFFER_SIZE;
   char cwd[PATH_BUFFER_SIZE];
   if (!getcwd(cwd, sizeof cwd))
      return 0;
   const char *separator = strcmp(cwd, "/") == 0 ? "" : "/";
   const int n = snprintf(out, PATH_BUFFER_SIZE, "%s%s%s", cwd, separator, path);
   return n >= 0 && n < PATH_BUFFER_SIZE;
}

/* find_file_argument:
 *  The one FILE among the arguments (after "--", anything counts as a file);
 *  NULL after printing the usage line for none, two, or an unknown option.
 */
static const char *find_file_argument(int argc, char **argv)
{
   const char *file = nullptr;
   int files = 0, options_done = 0;
   for (int i = 1; i < argc; i++) {
      const char *arg = argv[i];
      if (!options_done && strcmp(arg, "--") == 0) {
         options_done = 1;
         continue;
      }
      if (!options_done && arg[0] == '-' && arg[1] != '\0') {
         fprintf(stderr, "%s: unknown option %s\n%s", OPEN_PROGRAM_NAME, arg, USAGE);
         return nullptr;
      }
      file = arg;
      files++;
   }
   if (files != 1) {
      fprintf(stderr, "%s: %s\n%s", OPEN_PROGRAM_NAME,
              files ? "only one FILE, please" : "no FILE given", USAGE);
      return nullptr;
   }
   return file;
}

int main(int argc, char **argv)
{
   if (argc == 2 && strcmp(argv[1], "--help") == 0) {
      fputs(HELP, stdout);
      return 0;
   }
   if (argc == 2 && strcmp(argv[1], "--version") == 0) {
      printf("%s %s\n", OPEN_PROGRAM_NAME, PIXSCOPE_VERSION);
      return 0;
   }
   const char *file = find_file_argument(argc, argv);
   if (!file)
      return STATUS_USAGE;
   char path[PATH_BUFFER_SIZE];
   if (!make_absolute(file, path)) {
      fprintf(stderr, "%s: %s: %s\n", OPEN_PROGRAM_NAME, file,
              errno == ERANGE || errno == 0 ? "path too long" : strerror(errno));
      return STATUS_FAILED;
   }
   return run_viewer(path);
}
END_OF_MAIN()
