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

#include "app.h"

static const char TEMPORARY_SUFFIX[] = ".pixscope-XXXXXX";
static const int COPY_BLOCK_SIZE = 16 * 1024;

/* The file being written, removed if the process ends before it is done. */
static char unfinished_file[PATH_BUFFER_SIZE + sizeof TEMPORARY_SUFFIX];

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
 *  Creates an empty file in the directory of target, with target's permission
 *  bits, and returns its name in temp. -1 when none can be made there.
 */
static int make_temporary_beside(const char *target, mode_t mode, char *temp, size_t size)
{
   if (snprintf(temp, size, "%s%s", target, TEMPORARY_SUFFIX) >= static_cast<int>(size))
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

/* replace_file:
 *  Writes a temporary file beside an existing regular file and renames it over
 *  the old one when complete. Where no file can be made beside it (a folder
 *  the user may not write into), the old name is written directly.
 */
static int replace_file(const char *target, mode_t mode, WRITE_FILE_PROC write_file, void *context)
{
   char temp[PATH_BUFFER_SIZE + sizeof TEMPORARY_SUFFIX];
   if (make_temporary_beside(target, mode, temp, sizeof temp) != 0)
      return write_in_place(target, write_file, context);
   if (run_writer(temp, write_file, context) != 0 || rename(temp, target) != 0) {
      unlink(temp);
      return 1;
   }
   return 0;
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
      return errno == ENOENT ? write_new_file(path, write_file, context) : 1;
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
