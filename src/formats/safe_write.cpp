/* Writing a file without ever losing the one it replaces.
 *
 * An existing regular file is replaced only once its successor is complete:
 * the new bytes go to a temporary file beside it, which is renamed over the old
 * name when the writer reports success. A new name is written directly and
 * removed again if the writer fails. A writer that ends the process (libjpeg's
 * default error handler does) leaves no partial file behind either: the file
 * being written is removed on the way out.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats.h"

static const char TEMPORARY_NAME[] = ".pixscope-XXXXXX";
static const int MAX_LINK_HOPS = 8;
static const int COPY_BLOCK_SIZE = 16 * 1024;

/* The file being written, removed if the process ends before it is done. */
static char unfinished_file[PATH_BUFFER_SIZE];

static void remove_unfinished_file(void)
{
   if (unfinished_file[0])
      unlink(unfinished_file);
}

static void set_unfinished_file(const char *path)
{
   static int cleanup_installed = 0;
   if (!cleanup_installed) {
      atexit(remove_unfinished_file);
      cleanup_installed = 1;
   }
   snprintf(unfinished_file, sizeof unfinished_file, "%s", path);
}

static int run_writer(const char *path, WRITE_FILE_PROC write_file, void *context)
{
   set_unfinished_file(path);
   errno = 0; /* Allegro's writers report failure through errno */
   const int result = write_file(path, context);
   unfinished_file[0] = '\0';
   return result;
}

/* write_in_place:
 *  Writes an existing name that is not replaced (a device, a pipe, or a file
 *  in a folder that takes no new files); nothing is removed if it fails.
 */
static int write_in_place(const char *path, WRITE_FILE_PROC write_file, void *context)
{
   errno = 0;
   return write_file(path, context) == 0 ? 0 : 1;
}

/* write_new_file:
 *  Writes a name that did not exist; what the writer leaves of a failed
 *  attempt is removed.
 */
static int write_new_file(const char *path, WRITE_FILE_PROC write_file, void *context)
{
   if (run_writer(path, write_file, context) == 0)
      return 0;
   unlink(path);
   return 1;
}

/* make_temporary_beside:
 *  Creates an empty file in the directory of target (an absolute name), with
 *  target's permission bits, and returns its name in temp. The name is short,
 *  so that it fits wherever target's own name does. -1 when none can be made
 *  there.
 */
static int make_temporary_beside(const char *target, mode_t mode, char *temp, size_t size)
{
   const char *slash = strrchr(target, '/');
   const int dir_length = slash ? static_cast<int>(slash - target) : 0;
   if (snprintf(temp, size, "%.*s/%s", dir_length, target, TEMPORARY_NAME) >=
       static_cast<int>(size))
      return -1;
   const int fd = mkstemp(temp);
   if (fd < 0)
      return -1;
   if (fchmod(fd, mode & 07777) != 0) {
      close(fd);
      unlink(temp);
      return -1;
   }
   close(fd);
   return 0;
}

/* sync_file:
 *  Makes sure a finished file's bytes are on the disk before it takes the
 *  place of another.
 */
static int sync_file(const char *path)
{
   const int fd = open(path, O_RDONLY);
   if (fd < 0)
      return -1;
   const int result = fsync(fd);
   close(fd);
   return result;
}

/* replace_file:
 *  Writes a temporary file beside an existing regular file and renames it over
 *  the old one when complete. Where no file can be made beside it (a folder
 *  the user may not write into), the old name is written directly.
 */
static int replace_file(const char *target, mode_t mode, WRITE_FILE_PROC write_file, void *context)
{
   char temp[PATH_BUFFER_SIZE];
   if (make_temporary_beside(target, mode, temp, sizeof temp) != 0)
      return write_in_place(target, write_file, context);
   if (run_writer(temp, write_file, context) != 0 || sync_file(temp) != 0 ||
       rename(temp, target) != 0) {
      unlink(temp);
      return 1;
   }
   return 0;
}

/* dangling_link_target:
 *  The name that a symbolic link leading nowhere would create, found by
 *  following the links one by one. -1 for a loop or a name too long.
 */
static int dangling_link_target(const char *path, char *target, size_t size)
{
   char current[PATH_BUFFER_SIZE];
   snprintf(current, sizeof current, "%s", path);
   for (int hop = 0; hop < MAX_LINK_HOPS; hop++) {
      struct stat st;
      if (lstat(current, &st) != 0 || !S_ISLNK(st.st_mode))
         return snprintf(target, size, "%s", current) < static_cast<int>(size) ? 0 : -1;
      char link[PATH_BUFFER_SIZE];
      const ssize_t n = readlink(current, link, sizeof link - 1);
      if (n < 0)
         return -1;
      link[n] = '\0';
      char next[PATH_BUFFER_SIZE];
      const char *slash = strrchr(current, '/');
      const int dir_length = slash ? static_cast<int>(slash - current) + 1 : 0;
      const int length = link[0] == '/'
                            ? snprintf(next, sizeof next, "%s", link)
                            : snprintf(next, sizeof next, "%.*s%s", dir_length, current, link);
      if (length >= static_cast<int>(sizeof next))
         return -1;
      memcpy(current, next, static_cast<size_t>(length) + 1);
   }
   return -1;
}

/* write_missing_file:
 *  Writes a name that does not exist yet, or the file that a symbolic link
 *  leading nowhere names (the link is kept).
 */
static int write_missing_file(const char *path, WRITE_FILE_PROC write_file, void *context)
{
   char target[PATH_BUFFER_SIZE];
   if (dangling_link_target(path, target, sizeof target) != 0)
      return 1;
   return write_new_file(target, write_file, context);
}

/* write_file_safely:
 *  Calls write_file(name, context) so that a failure never harms an existing
 *  file of that name. The writer returns 0 on success and must have closed
 *  the file by then. A directory is left alone; a device or a pipe is written
 *  as it is. Returns 0 when the writer succeeded.
 */
int write_file_safely(const char *path, WRITE_FILE_PROC write_file, void *context)
{
   struct stat st;
   if (stat(path, &st) != 0)
      return errno == ENOENT ? write_missing_file(path, write_file, context) : 1;
   if (S_ISDIR(st.st_mode))
      return 1;
   if (!S_ISREG(st.st_mode))
      return write_in_place(path, write_file, context);

   /* Replace the file itself, not a symbolic link that leads to it. */
   char target[PATH_BUFFER_SIZE];
   if (!realpath(path, target))
      return 1;
   return replace_file(target, st.st_mode, write_file, context);
}

/* copy_stream:
 *  The copy's writer: every byte of the source stream into a new file.
 */
static int copy_stream(const char *path, void *context)
{
   FILE *source = static_cast<FILE *>(context);
   FILE *out = fopen(path, "wb");
   if (!out)
      return 1;
   char block[COPY_BLOCK_SIZE];
   size_t n;
   int failed = 0;
   while (!failed && (n = fread(block, 1, sizeof block, source)) > 0)
      failed = fwrite(block, 1, n, out) != n;
   failed |= ferror(source) != 0;
   failed |= fclose(out) != 0;
   return failed;
}

/* copy_file:
 *  Copies a file byte for byte. Copying a file onto itself (under any name)
 *  or onto a directory does nothing. Returns 0 when the copy was made.
 */
int copy_file(const char *source, const char *destination)
{
   FILE *in = fopen(source, "rb");
   if (!in)
      return 1;
   struct stat from, to;
   int result = 1;
   if (fstat(fileno(in), &from) == 0 && !S_ISDIR(from.st_mode)) {
      const int same =
         stat(destination, &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino;
      if (!same)
         result = write_file_safely(destination, copy_stream, in);
   }
   fclose(in);
   return result;
}
