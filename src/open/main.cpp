/* pixscope-open: the viewer, started on files, as a file manager starts it.
 *
 *    pixscope-open [--zoom N|1/N] [--fit] [--fullscreen] [--aspect] FILE...
 *
 * One FILE is shown first, and the keys step through the pictures of its
 * folder; several are stepped through in the order given; a FOLDER stands
 * for its pictures. Files are read by their content, whatever their names,
 * with no title screen or load selector before the first. A file manager
 * shows a program's standard error at best, so what cannot be shown is said
 * on screen as well.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include <unistd.h>

#include "open.h"

static const char USAGE[] = "usage: pixscope-open [OPTION...] FILE...  (or --help, --version)\n";
/* The largest factor --zoom takes; a zoom past what fits the screen is
 * brought down to the largest that fits anyway. */
static const int MOST_OPTION_FACTOR = 64;
/* The help's paragraph, wrapped at HELP_WIDTH columns: these sentences with
 * those of the key table's phrases between them. */
static const int HELP_WIDTH = 76;
static const char HELP_HEAD[] = "usage: pixscope-open [OPTION...] FILE...\n\n";
static const char HELP_BEFORE_KEYS[] =
   "Shows FILE (a RAW, JPEG, PCX or BMP screenshot, told by its "
   "content) in the PIXSCOPE viewer, at any size, zoomed to "
   "fit the screen.";
static const char HELP_AFTER_KEYS[] =
   "With several FILEs, the keys step through those, in the order given; a FOLDER stands for its "
   "pictures. The viewer's keys work as in pixscope, and its commands come back to the picture; "
   "ESC leads to the title screen and the load selector. It needs an X display.";
static const char HELP_OPTIONS[] =
   "\n"
   "  --zoom N      start at N times (1 to 64), or 1/N (N 1 to 16) to shrink\n"
   "  --fit         start at the largest zoom up to 4 that fits (the default)\n"
   "  --fullscreen  start full screen\n"
   "  --aspect      start with the 4:3 shape of 320x200 and 640x400 pictures\n"
   "  --help        print this help and exit\n"
   "  --version     print the version and exit\n"
   "\n"
   "Exit status: 0 when the viewer ends normally, 1 when the one FILE cannot be\n"
   "shown (or no window can be opened), 2 for a usage error.\n";

/* wrapped:
 *  The words of text, one space apart, in lines of at most `width` columns
 *  where no word is longer; a ~ within a word is a space.
 */
static std::string wrapped(const std::string &text, int width)
{
   std::string out, line, word;
   std::istringstream words(text);
   while (words >> word) {
      if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
         out += line + "\n";
         line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
   }
   out += line + "\n";
   std::replace(out.begin(), out.end(), '~', ' ');
   return out;
}

static void print_help(void)
{
   const std::string paragraph =
      std::string(HELP_BEFORE_KEYS) + " " + key_phrases() + " " + HELP_AFTER_KEYS;
   fputs(HELP_HEAD, stdout);
   fputs(wrapped(paragraph, HELP_WIDTH).c_str(), stdout);
   fputs(HELP_OPTIONS, stdout);
}

/* parse_zoom:
 *  "N" (a factor) or "1/N" (a divisor) into zoom; 0 when it is neither.
 */
static int parse_zoom(const char *text, ZOOM *zoom)
{
   const int divisor = strncmp(text, "1/", 2) == 0;
   const char *digits = divisor ? text + 2 : text;
   if (*digits < '0' || *digits > '9')
      return 0;
   char *end = nullptr;
   errno = 0;
   const long n = strtol(digits, &end, 10);
   if (errno != 0 || *end != '\0' || n < 1 || n > (divisor ? MOST_DIVISOR : MOST_OPTION_FACTOR))
      return 0;
   *zoom = divisor ? ZOOM{1, static_cast<int>(n)} : ZOOM{static_cast<int>(n), 1};
   return 1;
}

/* view_option:
 *  The view option at argv[*i] into view (its value, for --zoom, the next
 *  argument or after "="): 1 when it is one, -1 after printing why it is
 *  wrong, 0 when it is not a view option.
 */
static int view_option(int argc, char **argv, int *i, PICTURE_VIEW *view)
{
   const char *arg = argv[*i];
   if (strcmp(arg, "--fit") == 0) {
      view->window_zoom_chosen = 0;
      return 1;
   }
   if (strcmp(arg, "--fullscreen") == 0) {
      view->fullscreen = 1;
      return 1;
   }
   if (strcmp(arg, "--aspect") == 0) {
      view->aspect = 1;
      return 1;
   }
   const char *value = nullptr;
   if (strcmp(arg, "--zoom") == 0)
      value = *i + 1 < argc ? argv[++*i] : "";
   else if (strncmp(arg, "--zoom=", 7) == 0)
      value = arg + 7;
   else
      return 0;
   if (!parse_zoom(value, &view->window_zoom)) {
      fprintf(stderr, "%s: --zoom takes N (1 to %d) or 1/N (N 1 to %d), not \"%s\"\n%s",
              OPEN_PROGRAM_NAME, MOST_OPTION_FACTOR, MOST_DIVISOR, value, USAGE);
      return -1;
   }
   view->window_zoom_chosen = 1;
   return 1;
}

/* file_arguments:
 *  The options into view, and the FILE arguments (after "--", anything
 *  counts as a file) into files (room for argc); their count, or -1 after
 *  printing the usage line for none, a wrong option or an unknown one.
 */
static int file_arguments(int argc, char **argv, const char **files, PICTURE_VIEW *view)
{
   int count = 0, options_done = 0;
   for (int i = 1; i < argc; i++) {
      const char *arg = argv[i];
      if (!options_done && strcmp(arg, "--") == 0) {
         options_done = 1;
         continue;
      }
      const int option = options_done ? 0 : view_option(argc, argv, &i, view);
      if (option < 0)
         return -1;
      if (option > 0)
         continue;
      if (!options_done && arg[0] == '-' && arg[1] != '\0') {
         fprintf(stderr, "%s: unknown option %s\n%s", OPEN_PROGRAM_NAME, arg, USAGE);
         return -1;
      }
      files[count++] = arg;
   }
   if (count == 0) {
      fprintf(stderr, "%s: no FILE given\n%s", OPEN_PROGRAM_NAME, USAGE);
      return -1;
   }
   return count;
}

/* absolute_arguments:
 *  Each FILE made absolute, into paths (malloc'd each); 0, or -1 after
 *  saying which cannot be.
 */
static int absolute_arguments(const char *const *files, int count, char **paths)
{
   for (int i = 0; i < count; i++) {
      char path[PATH_BUFFER_SIZE];
      if (!make_absolute_path(files[i], path)) {
         fprintf(stderr, "%s: %s: %s\n", OPEN_PROGRAM_NAME, files[i],
                 errno == ERANGE || errno == 0 ? "path too long" : strerror(errno));
         return -1;
      }
      paths[i] = strdup(path);
      if (!paths[i]) {
         fprintf(stderr, "%s: %s\n", OPEN_PROGRAM_NAME, strerror(ENOMEM));
         return -1;
      }
   }
   return 0;
}

/* start_in_folder_of:
 *  The working directory becomes the picture's folder, where the load
 *  selector opens. Where that fails, the old one stays.
 */
static void start_in_folder_of(const char *path)
{
   char folder[PATH_BUFFER_SIZE];
   snprintf(folder, sizeof folder, "%s", path);
   char *slash = strrchr(folder, '/');
   if (!slash)
      return;
   slash[slash == folder ? 1 : 0] = '\0';
   if (chdir(folder) != 0)
      fprintf(stderr, "%s: %s: %s\n", OPEN_PROGRAM_NAME, folder, strerror(errno));
}

static void free_arguments(char **paths, int count)
{
   for (int i = 0; i < count; i++)
      free(paths[i]);
   free(paths);
}

int main(int argc, char **argv)
{
   if (argc == 2 && strcmp(argv[1], "--help") == 0) {
      print_help();
      return 0;
   }
   if (argc == 2 && strcmp(argv[1], "--version") == 0) {
      printf("%s %s\n", OPEN_PROGRAM_NAME, PIXSCOPE_VERSION);
      return 0;
   }
   const char **files =
      static_cast<const char **>(calloc(static_cast<size_t>(argc), sizeof(char *)));
   char **paths = static_cast<char **>(calloc(static_cast<size_t>(argc), sizeof(char *)));
   PICTURE_VIEW view = {};
   view.window_zoom = ZOOM{1, 1};
   view.screen_zoom = ZOOM{1, 1};
   const int count = files && paths ? file_arguments(argc, argv, files, &view) : -1;
   if (count < 0) {
      free(files);
      free(paths);
      return files && paths ? STATUS_USAGE : STATUS_FAILED;
   }
   FILE_LIST list;
   int status = STATUS_FAILED;
   if (absolute_arguments(files, count, paths) != 0) {
   } else if (make_file_list(&list, paths, files, count) != 0 || read_file_list(&list) != 0) {
      fprintf(stderr, "%s: %s\n", OPEN_PROGRAM_NAME, strerror(ENOMEM));
      free_file_list(&list);
   } else if (list.count == 0) {
      fprintf(stderr, "%s: %s: holds no picture that PIXSCOPE reads\n", OPEN_PROGRAM_NAME,
              files[0]);
      free_file_list(&list);
   } else {
      const int found = count == 1 ? find_in_list(&list, paths[0]) : -1;
      const int first = found >= 0 ? found : 0;
      start_in_folder_of(list.paths[first]);
      status = browse(&list, first, &view);
      free_file_list(&list);
   }
   free(files);
   free_arguments(paths, count);
   return status;
}
END_OF_MAIN()
