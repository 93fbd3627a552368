/* pixscope-open: the viewer, started on files, as a file manager starts it.
 *
 *    pixscope-open FILE...
 *
 * One FILE is shown first, and the keys step through the pictures of its
 * folder; several are stepped through in the order given; a FOLDER stands
 * for its pictures. Files are read by their content, whatever their names,
 * with no title screen or load selector before the first. A file manager
 * shows a program's standard error at best, so what cannot be shown is said
 * on screen as well.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "open.h"

static const int STATUS_USAGE = 2;
static const int STATUS_FAILED = 1;
static const char USAGE[] = "usage: pixscope-open FILE...  (or --help, --version)\n";
static const char HELP[] =
   "usage: pixscope-open FILE...\n"
   "\n"
   "Shows FILE (a RAW, JPEG, PCX or BMP screenshot, told by its content) in the\n"
   "PIXSCOPE viewer. Right, Page Down and Space show the next picture of FILE's\n"
   "folder, Left, Page Up and BackSpace the previous one, Home and End the first\n"
   "and the last; Q quits. With several FILEs, the keys step through those, in\n"
   "the order given; a FOLDER stands for its pictures. The viewer's keys work\n"
   "as in pixscope, and its commands come back to the picture; ESC leads to the\n"
   "title screen and the load selector. It needs an X display.\n"
   "\n"
   "  --help     print this help and exit\n"
   "  --version  print the version and exit\n"
   "\n"
   "Exit status: 0 when the viewer ends normally, 1 when the one FILE cannot be\n"
   "shown (or no window can be opened), 2 for a usage error.\n";

/* file_arguments:
 *  The FILE arguments (after "--", anything counts as a file), into files
 *  (room for argc); their count, or -1 after printing the usage line for
 *  none or an unknown option.
 */
static int file_arguments(int argc, char **argv, const char **files)
{
   int count = 0, options_done = 0;
   for (int i = 1; i < argc; i++) {
      const char *arg = argv[i];
      if (!options_done && strcmp(arg, "--") == 0) {
         options_done = 1;
         continue;
      }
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
      fputs(HELP, stdout);
      return 0;
   }
   if (argc == 2 && strcmp(argv[1], "--version") == 0) {
      printf("%s %s\n", OPEN_PROGRAM_NAME, PIXSCOPE_VERSION);
      return 0;
   }
   const char **files =
      static_cast<const char **>(calloc(static_cast<size_t>(argc), sizeof(char *)));
   char **paths = static_cast<char **>(calloc(static_cast<size_t>(argc), sizeof(char *)));
   const int count = files && paths ? file_arguments(argc, argv, files) : -1;
   if (count < 0) {
      free(files);
      free(paths);
      return files && paths ? STATUS_USAGE : STATUS_FAILED;
   }
   FILE_LIST list;
   int status = STATUS_FAILED;
   if (absolute_arguments(files, count, paths) != 0) {
   } else if (make_file_list(&list, paths, count) != 0 || read_file_list(&list) != 0) {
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
      status = browse(&list, first);
      free_file_list(&list);
   }
   free(files);
   free_arguments(paths, count);
   return status;
}
END_OF_MAIN()
