/* The list of files that pixscope-open steps through, made from its
 * arguments and made again after every command that may change a folder:
 * the files named (several in the order given), a folder's files, or the
 * folder of the one file named.
 *
 * A folder's files are those the format table reads, told by their first
 * bytes and by nothing else (not by their names), that are regular files
 * and whose names do not begin with a dot: so never a FIFO, which would
 * block the read, and never a temporary file of a save in progress. Names
 * are in natural order: a run of digits against a run of digits by the
 * number it writes, everything else letter by letter without regard to
 * ASCII case; names equal so (shot7 and shot07, Shot and shot) go in byte
 * order, so that the order is the same on every run.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "open.h"

static const int FD_PATH_SIZE = 32;

/* make_absolute_path:
 *  The path against the working directory, into out (PATH_BUFFER_SIZE
 *  bytes); 0 when the working directory is unknown or the result too long
 *  (errno says which: ERANGE or 0 for too long).
 */
int make_absolute_path(const char *path, char *out)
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

static int is_digit(char c)
{
   return c >= '0' && c <= '9';
}

static int fold_case(unsigned char c)
{
   return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

/* compare_numbers:
 *  Two runs of digits at *a and *b by their values, the pointers moved past
 *  them. Leading zeros do not count; of two values the one with more digits
 *  is the larger, so no run overflows anything.
 */
static int compare_numbers(const char **a, const char **b)
{
   while (**a == '0' && is_digit((*a)[1]))
      (*a)++;
   while (**b == '0' && is_digit((*b)[1]))
      (*b)++;
   const char *a_start = *a, *b_start = *b;
   while (is_digit(**a))
      (*a)++;
   while (is_digit(**b))
      (*b)++;
   const long a_length = *a - a_start, b_length = *b - b_start;
   if (a_length != b_length)
      return a_length < b_length ? -1 : 1;
   const int by_digits = strncmp(a_start, b_start, static_cast<size_t>(a_length));
   return by_digits < 0 ? -1 : by_digits > 0;
}

/* natural_compare:
 *  The order of two names as the list has them (see the top of the file).
 */
int natural_compare(const char *a, const char *b)
{
   const char *p = a, *q = b;
   while (*p && *q) {
      if (is_digit(*p) && is_digit(*q)) {
         const int by_number = compare_numbers(&p, &q);
         if (by_number)
            return by_number;
         continue;
      }
      const int c = fold_case(static_cast<unsigned char>(*p));
      const int d = fold_case(static_cast<unsigned char>(*q));
      if (c != d)
         return c < d ? -1 : 1;
      p++;
      q++;
   }
   if (*p || *q)
      return *p ? 1 : -1;
   const int bytes = strcmp(a, b);
   return bytes < 0 ? -1 : bytes > 0;
}

/* is_listed_picture:
 *  Whether a folder's list takes the file: a regular file that the format
 *  table reads by its first bytes. It is opened without blocking and its
 *  descriptor's own name (/proc/self/fd/N) is what the table reads, so that
 *  it cannot be swapped for a FIFO after the check; that name has no
 *  extension, so the table cannot fall back on one.
 */
int is_listed_picture(const char *path)
{
   const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
   if (fd < 0)
      return 0;
   struct stat st;
   int listed = 0;
   if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      char fd_path[FD_PATH_SIZE];
      snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", fd);
      const IMAGE_FORMAT *format = find_format_by_content(fd_path);
      listed = format && format->read;
   }
   close(fd);
   return listed;
}

static char *join_path(const char *folder, const char *name)
{
   const size_t folder_length = strlen(folder);
   const int needs_slash = folder_length == 0 || folder[folder_length - 1] != '/';
   const size_t size = folder_length + static_cast<size_t>(needs_slash) + strlen(name) + 1;
   char *path = static_cast<char *>(malloc(size));
   if (path)
      snprintf(path, size, "%s%s%s", folder, needs_slash ? "/" : "", name);
   return path;
}

static int is_folder(const char *path)
{
   struct stat st;
   return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

/* A growing array of the paths found, each with its name as given. */
struct FOUND_FILE {
   char *path, *name;
};
struct PATH_ARRAY {
   FOUND_FILE *files;
   int count, capacity;
};

static int add_path(PATH_ARRAY *array, char *path, char *name)
{
   if (!path || !name) {
      free(path);
      free(name);
      return -1;
   }
   if (array->count == array->capacity) {
      const int capacity = array->capacity ? array->capacity * 2 : 16;
      void *grown = realloc(array->files, sizeof(FOUND_FILE) * static_cast<size_t>(capacity));
      if (!grown) {
         free(path);
         free(name);
         return -1;
      }
      array->files = static_cast<FOUND_FILE *>(grown);
      array->capacity = capacity;
   }
   array->files[array->count++] = FOUND_FILE{path, name};
   return 0;
}

static void free_found(PATH_ARRAY *array)
{
   for (int i = 0; i < array->count; i++) {
      free(array->files[i].path);
      free(array->files[i].name);
   }
   free(array->files);
}

static void free_paths(char **paths, int count)
{
   for (int i = 0; i < count; i++)
      free(paths[i]);
   free(paths);
}

static int compare_paths(const void *a, const void *b)
{
   const char *p = static_cast<const FOUND_FILE *>(a)->path;
   const char *q = static_cast<const FOUND_FILE *>(b)->path;
   return natural_compare(strrchr(p, '/') + 1, strrchr(q, '/') + 1);
}

/* add_folder:
 *  The folder's listed files in natural order, named under given_folder (bare
 *  when it is NULL), and also the file `keep` (when not NULL) at its place
 *  whatever it holds, named keep_name: the file the program was started on is
 *  shown, if only to say why it cannot be. A folder that cannot be read gives
 *  `keep` alone.
 */
static int add_folder(PATH_ARRAY *array, const char *folder, const char *given_folder,
                      const char *keep, const char *keep_name)
{
   const int first = array->count;
   int keep_found = 0;
   DIR *dir = opendir(folder);
   if (dir) {
      while (const struct dirent *entry = readdir(dir)) {
         if (entry->d_name[0] == '.')
            continue;
         char *path = join_path(folder, entry->d_name);
         const int is_keep = path && keep && strcmp(path, keep) == 0;
         if (is_keep) {
            keep_found = 1;
         } else if (path && !is_listed_picture(path)) {
            free(path);
            continue;
         }
         char *name = is_keep        ? strdup(keep_name)
                      : given_folder ? join_path(given_folder, entry->d_name)
                                     : strdup(entry->d_name);
         if (add_path(array, path, name) != 0) {
            closedir(dir);
            return -1;
         }
      }
      closedir(dir);
   }
   if (keep && !keep_found && add_path(array, strdup(keep), strdup(keep_name)) != 0)
      return -1;
   if (array->count > first)
      qsort(array->files + first, static_cast<size_t>(array->count - first), sizeof(FOUND_FILE),
            compare_paths);
   return 0;
}

/* folder_part:
 *  The folder of a path (from malloc): "/" for a file at the top, NULL for a
 *  bare name or when out of memory (*failed then set).
 */
static char *folder_part(const char *path, int *failed)
{
   const char *slash = strrchr(path, '/');
   if (!slash)
      return nullptr;
   const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
   char *folder = strndup(path, length);
   *failed = !folder;
   return folder;
}

/* make_file_list:
 *  The list's sources from the program's arguments (absolute paths, and
 *  beside them the arguments as given, which messages name): one
 *  file stands for itself and its folder, several files each for itself, a
 *  folder for its files. The list itself is read by read_file_list. 0, or
 *  -1 when out of memory.
 */
int make_file_list(FILE_LIST *list, char *const *paths, const char *const *given, int count)
{
   *list = FILE_LIST{};
   list->sources =
      static_cast<LIST_SOURCE *>(calloc(static_cast<size_t>(count) + 1, sizeof(LIST_SOURCE)));
   if (!list->sources)
      return -1;
   for (int i = 0; i < count; i++) {
      LIST_SOURCE *source = &list->sources[list->source_count];
      source->path = strdup(paths[i]);
      source->given = strdup(given[i]);
      if (!source->path || !source->given) {
         free(source->path);
         free(source->given);
         return -1;
      }
      list->source_count++;
      if (is_folder(paths[i]))
         source->kind = NAMED_FOLDER;
      else
         source->kind = count == 1 ? FILE_AND_FOLDER : NAMED_FILE;
   }
   return 0;
}

/* add_source:
 *  A named file is kept while it is there (its first reading takes it
 *  anyway, to say why it cannot be shown); a folder is read.
 */
static int add_source(PATH_ARRAY *array, const LIST_SOURCE *source, int first_reading)
{
   struct stat st;
   switch (source->kind) {
   case NAMED_FILE:
      if (!first_reading && lstat(source->path, &st) != 0 && errno == ENOENT)
         return 0;
      return add_path(array, strdup(source->path), strdup(source->given));
   case NAMED_FOLDER:
      return add_folder(array, source->path, source->given, nullptr, nullptr);
   case FILE_AND_FOLDER: {
      int failed = 0;
      char *folder = folder_part(source->path, &failed);
      char *given_folder = failed ? nullptr : folder_part(source->given, &failed);
      const int gone = !first_reading && lstat(source->path, &st) != 0 && errno == ENOENT;
      const int added = failed ? -1
                               : add_folder(array, folder, given_folder,
                                            gone ? nullptr : source->path, source->given);
      free(folder);
      free(given_folder);
      return added;
   }
   }
   return 0;
}

/* read_file_list:
 *  Reads the list from its sources, first or again: the files named that
 *  have gone since the first reading are no longer in it, and every folder is
 *  read as it is now. 0, or -1 when out of memory (the list is then as it
 *  was).
 */
int read_file_list(FILE_LIST *list)
{
   PATH_ARRAY array = {};
   const int first_reading = list->paths == nullptr;
   for (int i = 0; i < list->source_count; i++) {
      if (add_source(&array, &list->sources[i], first_reading) != 0) {
         free_found(&array);
         return -1;
      }
   }
   const size_t slots = static_cast<size_t>(array.count) + 1;
   char **paths = static_cast<char **>(calloc(slots, sizeof(char *)));
   char **names = static_cast<char **>(calloc(slots, sizeof(char *)));
   if (!paths || !names) {
      free(paths);
      free(names);
      free_found(&array);
      return -1;
   }
   for (int i = 0; i < array.count; i++) {
      paths[i] = array.files[i].path;
      names[i] = array.files[i].name;
   }
   free(array.files);
   free_paths(list->paths, list->count);
   free_paths(list->names, list->count);
   list->paths = paths;
   list->names = names;
   list->count = array.count;
   return 0;
}

/* find_in_list:
 *  The place of a path in the list, from 0, or -1.
 */
int find_in_list(const FILE_LIST *list, const char *path)
{
   for (int i = 0; i < list->count; i++) {
      if (strcmp(list->paths[i], path) == 0)
         return i;
   }
   return -1;
}

void free_file_list(FILE_LIST *list)
{
   free_paths(list->paths, list->count);
   free_paths(list->names, list->count);
   for (int i = 0; i < list->source_count; i++) {
      free(list->sources[i].path);
      free(list->sources[i].given);
   }
   free(list->sources);
   *list = FILE_LIST{};
}
