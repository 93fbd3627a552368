/* Writing a file without ever losing the one it replaces, nor what it is.
 *
 * An existing regular file is replaced only once its successor is complete:
 * the new bytes go to a temporary file beside it, which takes the old file's
 * owner, group, mode, ACL and extended attributes and is then renamed over the
 * old name. A rename gives the name a new file, though, so where it cannot
 * keep the file what it was (the file has other hard links, its owner or
 * group cannot be given to a new file, its attributes cannot be copied, no
 * file can be made beside it, or the rename is refused, as in a sticky folder
 * for another's file) the old file is written in place instead. A failure
 * there can damage it; a failure on the way through the file beside it never
 * does.
 *
 * A new name is written directly and removed again if the writer fails. A
 * writer that ends the process (libjpeg's default error handler does), and a
 * signal that ends it, leave no temporary or partial new file behind: the file
 * being written is removed on the way out.
 *
 * Failures come back as errno values, so that the caller can say why.
 */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "formats.h"

static const char TEMPORARY_NAME[] = ".pixscope-XXXXXX";
static const int MAX_LINK_HOPS = 8;
static const int COPY_BLOCK_SIZE = 16 * 1024;
/* The kernel's limits on the list of a file's attribute names and on one value. */
static const size_t ATTRIBUTE_LIST_MAX = 64 * 1024;
static const size_t ATTRIBUTE_VALUE_MAX = 64 * 1024;
static const mode_t WRITER_MODE = S_IRUSR | S_IWUSR;
static const char SAME_FILE_TEXT[] = "they are the same file";

/* The file being written. A process on its way out (from a signal, on any
 * thread, or from exit) removes it and lets no further write begin, so it is
 * reached from where no caller's state is: the one record here. */
enum UNFINISHED_STATE { NOTHING_UNFINISHED, FILE_UNFINISHED, WRITES_ABANDONED };
static char unfinished_file[PATH_BUFFER_SIZE];
static std::atomic<int> unfinished_state{NOTHING_UNFINISHED};

/* abandon_unfinished_file:
 *  Removes the file being written, if any, and refuses every later write.
 *  Safe from any thread and from a signal handler.
 */
void abandon_unfinished_file(void)
{
   if (unfinished_state.exchange(WRITES_ABANDONED) == FILE_UNFINISHED)
      unlink(unfinished_file);
}

/* remove_unfinished_file_at_exit:
 *  The exit hook: a process ending with a file half written removes it.
 */
static void remove_unfinished_file_at_exit(void)
{
   abandon_unfinished_file();
}

/* mark_unfinished:
 *  Names the file about to be written (or just made); ECANCELED once the
 *  process has abandoned its writes.
 */
static int mark_unfinished(const char *path)
{
   static int cleanup_installed = 0;
   if (!cleanup_installed) {
      atexit(remove_unfinished_file_at_exit);
      cleanup_installed = 1;
   }
   if (unfinished_state.load() != NOTHING_UNFINISHED)
      return ECANCELED;
   snprintf(unfinished_file, sizeof unfinished_file, "%s", path);
   int expected = NOTHING_UNFINISHED;
   return unfinished_state.compare_exchange_strong(expected, FILE_UNFINISHED) ? 0 : ECANCELED;
}

/* mark_finished:
 *  The file being written is complete (or gone): nothing to remove.
 */
static void mark_finished(void)
{
   int expected = FILE_UNFINISHED;
   unfinished_state.compare_exchange_strong(expected, NOTHING_UNFINISHED);
}

/* run_writer:
 *  The writer's result as an errno value: what the failing call left in
 *  errno, or EIO for a writer that failed without saying why.
 */
static int run_writer(const char *path, WRITE_FILE_PROC write_file, void *context)
{
   errno = 0;
   if (write_file(path, context) == 0)
      return 0;
   return errno ? errno : EIO;
}

/* write_in_place:
 *  Writes an existing name as it is: a device, a pipe, or a file that a
 *  rename would not keep. Nothing is removed if it fails.
 */
static int write_in_place(const char *path, WRITE_FILE_PROC write_file, void *context)
{
   if (unfinished_state.load() == WRITES_ABANDONED)
      return ECANCELED;
   return run_writer(path, write_file, context);
}

/* write_new_file:
 *  Writes a name that did not exist; what the writer leaves of a failed
 *  attempt is removed.
 */
static int write_new_file(const char *path, WRITE_FILE_PROC write_file, void *context)
{
   int error = mark_unfinished(path);
   if (error)
      return error;
   error = run_writer(path, write_file, context);
   if (error)
      unlink(path);
   mark_finished();
   return error;
}

/* copy_attributes:
 *  Gives the open file every extended attribute of the named one, its ACL
 *  (system.posix_acl_access) among them.
 */
static int copy_attributes(const char *from, int to)
{
   std::vector<char> names(ATTRIBUTE_LIST_MAX);
   const ssize_t length = listxattr(from, names.data(), names.size());
   if (length < 0)
      return errno == ENOTSUP ? 0 : errno;
   std::vector<char> value(ATTRIBUTE_VALUE_MAX);
   for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(strlen(&names[at])) + 1) {
      const char *name = &names[at];
      const ssize_t size = getxattr(from, name, value.data(), value.size());
      if (size < 0 || fsetxattr(to, name, value.data(), static_cast<size_t>(size), 0) != 0)
         return errno;
   }
   return 0;
}

/* give_identity:
 *  Makes the open file what the old one is: its owner and group (first, as
 *  a change of owner clears what follows), its attributes and its mode.
 */
static int give_identity(int fd, const char *old_name, const struct stat *old)
{
   struct stat now;
   if (fstat(fd, &now) != 0)
      return errno;
   if ((now.st_uid != old->st_uid || now.st_gid != old->st_gid) &&
       fchown(fd, old->st_uid, old->st_gid) != 0)
      return errno;
   const int error = copy_attributes(old_name, fd);
   if (error)
      return error;
   return fchmod(fd, old->st_mode & 07777) == 0 ? 0 : errno;
}

/* make_temporary_beside:
 *  Creates a file in the directory of target (an absolute name) that can
 *  take target's identity, and returns its name in temp, open for the
 *  writer. The name is short, so that it fits wherever target's own name
 *  does. -1 when there is no such file to be had.
 */
static int make_temporary_beside(const char *target, const struct stat *old, char *temp,
                                 size_t size)
{
   const char *slash = strrchr(target, '/');
   const int dir_length = slash ? static_cast<int>(slash - target) : 0;
   if (snprintf(temp, size, "%.*s/%s", dir_length, target, TEMPORARY_NAME) >=
       static_cast<int>(size))
      return -1;
   const int fd = mkstemp(temp);
   if (fd < 0)
      return -1;
   if (mark_unfinished(temp) != 0) {
      close(fd);
      unlink(temp);
      return -1;
   }
   /* Tried on the empty file, so that the writer never writes one that
      could not become the old file; the attributes come again once it is
      written, as writing clears some of them. The writer must be able to
      open it meanwhile, whatever the old mode. */
   if (give_identity(fd, target, old) != 0 || fchmod(fd, WRITER_MODE) != 0) {
      close(fd);
      unlink(temp);
      mark_finished();
      return -1;
   }
   close(fd);
   return 0;
}

/* finish_temporary:
 *  The written file beside the old one takes its identity again, and its
 *  bytes are on the disk before it takes the old one's place.
 */
static int finish_temporary(const char *temp, const char *target, const struct stat *old)
{
   const int fd = open(temp, O_RDONLY | O_CLOEXEC);
   if (fd < 0)
      return errno;
   int error = give_identity(fd, target, old);
   if (!error && fsync(fd) != 0)
      error = errno;
   if (close(fd) != 0 && !error)
      error = errno;
   return error;
}

/* rename_refused:
 *  Whether a failed rename was refused by the folder's rules (a sticky
 *  folder, say) rather than failing: then the old name is written in place.
 */
static int rename_refused(int error)
{
   return error == EPERM || error == EACCES;
}

/* replace_file:
 *  Replaces an existing regular file (an absolute name, no link) through a
 *  file beside it, or in place where a rename would not keep the file what
 *  it is.
 */
static int replace_file(const char *target, const struct stat *old, WRITE_FILE_PROC write_file,
                        void *context)
{
   char temp[PATH_BUFFER_SIZE];
   if (old->st_nlink > 1 || make_temporary_beside(target, old, temp, sizeof temp) != 0)
      return write_in_place(target, write_file, context);
   int error = run_writer(temp, write_file, context);
   if (!error)
      error = finish_temporary(temp, target, old);
   int refused = 0;
   if (!error && rename(temp, target) != 0) {
      error = errno;
      refused = rename_refused(error);
   }
   if (error)
      unlink(temp);
   mark_finished();
   return refused ? write_in_place(target, write_file, context) : error;
}

/* dangling_link_target:
 *  The name that a symbolic link leading nowhere would create, found by
 *  following the links one by one. An errno value for a loop or a name too
 *  long.
 */
static int dangling_link_target(const char *path, char *target, size_t size)
{
   char current[PATH_BUFFER_SIZE];
   snprintf(current, sizeof current, "%s", path);
   for (int hop = 0; hop < MAX_LINK_HOPS; hop++) {
      struct stat st;
      if (lstat(current, &st) != 0 || !S_ISLNK(st.st_mode))
         return snprintf(target, size, "%s", current) < static_cast<int>(size) ? 0 : ENAMETOOLONG;
      char link[PATH_BUFFER_SIZE];
      const ssize_t n = readlink(current, link, sizeof link - 1);
      if (n < 0)
         return errno;
      link[n] = '\0';
      char next[PATH_BUFFER_SIZE];
      const char *slash = strrchr(current, '/');
      const int dir_length = slash ? static_cast<int>(slash - current) + 1 : 0;
      const int length = link[0] == '/'
                            ? snprintf(next, sizeof next, "%s", link)
                            : snprintf(next, sizeof next, "%.*s%s", dir_length, current, link);
      if (length >= static_cast<int>(sizeof next))
         return ENAMETOOLONG;
      memcpy(current, next, static_cast<size_t>(length) + 1);
   }
   return ELOOP;
}

/* write_missing_file:
 *  Writes a name that does not exist yet, or the file that a symbolic link
 *  leading nowhere names (the link is kept).
 */
static int write_missing_file(const char *path, WRITE_FILE_PROC write_file, void *context)
{
   char target[PATH_BUFFER_SIZE];
   const int error = dangling_link_target(path, target, sizeof target);
   return error ? error : write_new_file(target, write_file, context);
}

/* write_file_safely:
 *  Calls write_file(name, context) so that a failure never harms an existing
 *  file of that name, and a success keeps it what it was. The writer returns
 *  0 on success (errno says why it failed) and must have closed the file by
 *  then; it may be called a second time, to write in place when a rename is
 *  refused. A directory is left alone; a device or a pipe is written as it
 *  is. Returns 0 when the writer succeeded, else an errno value.
 */
int write_file_safely(const char *path, WRITE_FILE_PROC write_file, void *context)
{
   struct stat st;
   if (stat(path, &st) != 0)
      return errno == ENOENT ? write_missing_file(path, write_file, context) : errno;
   if (S_ISDIR(st.st_mode))
      return EISDIR;
   if (!S_ISREG(st.st_mode))
      return write_in_place(path, write_file, context);

   /* Replace the file itself, not a symbolic link that leads to it. */
   char target[PATH_BUFFER_SIZE];
   if (!realpath(path, target))
      return errno;
   return replace_file(target, &st, write_file, context);
}

/* The copy's writer: its source, read from the start at every call. */
struct COPY_SOURCE {
   FILE *file;
   int calls;
};

/* copy_failed:
 *  Fails the copy's writer with an errno value, left in errno for the
 *  caller's message.
 */
static int copy_failed(int error)
{
   errno = error;
   return 1;
}

/* copy_stream:
 *  The copy's writer: every byte of the source stream into a new file.
 */
static int copy_stream(const char *path, void *context)
{
   COPY_SOURCE *source = static_cast<COPY_SOURCE *>(context);
   if (source->calls++ > 0 && fseeko(source->file, 0, SEEK_SET) != 0)
      return copy_failed(errno);
   FILE *out = fopen(path, "wb");
   if (!out)
      return copy_failed(errno);
   char block[COPY_BLOCK_SIZE];
   size_t n;
   int error = 0;
   while (!error && (n = fread(block, 1, sizeof block, source->file)) > 0) {
      if (fwrite(block, 1, n, out) != n)
         error = errno ? errno : EIO;
   }
   if (!error && ferror(source->file))
      error = errno ? errno : EIO;
   if (fclose(out) != 0 && !error)
      error = errno;
   return error ? copy_failed(error) : 0;
}

/* copy_file:
 *  Copies a file byte for byte. Copying a file onto itself (under any name)
 *  or onto a directory does nothing. Returns 0 when the copy was made, else
 *  an errno value or SAME_FILE_ERROR.
 */
int copy_file(const char *source, const char *destination)
{
   FILE *in = fopen(source, "rb");
   if (!in)
      return errno;
   struct stat from, to;
   int error = 0;
   if (fstat(fileno(in), &from) != 0)
      error = errno;
   else if (S_ISDIR(from.st_mode))
      error = EISDIR;
   else if (stat(destination, &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino)
      error = SAME_FILE_ERROR;
   else {
      COPY_SOURCE copy = {in, 0};
      error = write_file_safely(destination, copy_stream, &copy);
   }
   fclose(in);
   return error;
}

/* file_error_text:
 *  What a failure of the functions above means: the C library's message in
 *  the C locale (whatever the user's), or the copy's own.
 */
const char *file_error_text(int error)
{
   if (error == SAME_FILE_ERROR)
      return SAME_FILE_TEXT;
   static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
   return c_locale ? strerror_l(error, c_locale) : strerror(error);
}
