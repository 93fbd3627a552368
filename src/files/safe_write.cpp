/* Writing a file without ever losing the one it replaces, nor what it is, and
 * without letting anyone who can write its folder turn the write elsewhere.
 *
 * An existing regular file is replaced only once its successor is complete:
 * the new bytes go to a temporary file beside it, which then takes the old
 * file's owner, group, ACL, extended attributes and mode and is renamed over
 * the old name. A rename gives the name a new file, though, so where it
 * cannot keep the file what it was (the file has other hard links, its owner
 * or group cannot be given to a new file, its attributes cannot be copied, no
 * file can be made beside it, or the rename is refused, as in a sticky folder
 * for another's file) the old file is written in place instead. A failure
 * there can damage it; a failure on the way through the file beside it never
 * does. A file the process may not write is not replaced at all.
 *
 * A new name is created (never an existing file or link followed there) and
 * removed again if the writer fails.
 *
 * Every file is written through the one descriptor opened on it here: the
 * writer is given /proc/self/fd/N, which names that very file however its
 * folder changes meanwhile. The temporary file stays the process's own (mode
 * 0600, its owner) until it is complete, and its name is checked to hold it
 * still, device and inode, before it is renamed or removed: a user who puts
 * a link or a file of theirs in its place gets the save refused, and neither
 * their file nor the old one is touched. What a rename can still be made to
 * do there (the old name replaced by whatever the folder's writer put at the
 * temporary name between the check and the rename; it is reported) is only
 * what that user could do to the old name already: in a folder they may
 * write, or in a sticky one where the old file, and so the file beside it,
 * is theirs.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "files_internal.h"

static const char TEMPORARY_NAME[] = ".pixscope-XXXXXX";
static const int MAX_LINK_HOPS = 8;
/* As fopen makes files: the umask takes from it. */
static const mode_t NEW_FILE_MODE = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
/* The kernel's limits on the list of a file's attribute names and on one value. */
static const size_t ATTRIBUTE_LIST_MAX = 64 * 1024;
static const size_t ATTRIBUTE_VALUE_MAX = 64 * 1024;
/* "/proc/self/fd/" and any descriptor number. */
static const int DESCRIPTOR_PATH_SIZE = 32;
static const char REPLACED_TEXT[] = "another file took its place while it was being saved";
static const char TEMPORARY_TAKEN_TEXT[] =
   "another file took the place of the temporary file beside it";
static const char NO_PROC_TEXT[] = "/proc/self/fd does not name open files, so none is written";

static int refused(REASON *reason, int error)
{
   refuse_errno(reason, error);
   return 1;
}

/* The name that opens the descriptor's own file again, checked to do so
 * (no /proc, no such name). */
static int descriptor_path(int fd, char *path, REASON *reason)
{
   snprintf(path, DESCRIPTOR_PATH_SIZE, "/proc/self/fd/%d", fd);
   struct stat named, opened;
   if (stat(path, &named) == 0 && fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
       named.st_ino == opened.st_ino)
      return 0;
   refuse(reason, "%s", NO_PROC_TEXT);
   return 1;
}

static int same_file(const struct stat *a, const struct stat *b)
{
   return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

/* The writer on the open file. A writer that fails without a reason is
 * taken at errno's word, or EIO when it says nothing. */
static int run_writer(int fd, WRITE_FILE_PROC write_file, void *context, REASON *reason)
{
   char path[DESCRIPTOR_PATH_SIZE];
   if (descriptor_path(fd, path, reason))
      return 1;
   errno = 0;
   if (write_file(path, context, reason) == 0)
      return 0;
   return refused(reason, errno ? errno : EIO);
}

/* Opens the folder that holds path (O_PATH) and notes the last part of the
 * name; nothing is open when it fails. */
static int open_folder_of(const char *path, NAMED_FILE *file, REASON *reason)
{
   const char *slash = strrchr(path, '/');
   const char *name = slash ? slash + 1 : path;
   if (strlen(name) > NAME_MAX)
      return refused(reason, ENAMETOOLONG);
   char folder[PATH_BUFFER_SIZE];
   const int length = !slash          ? snprintf(folder, sizeof folder, ".")
                      : slash == path ? snprintf(folder, sizeof folder, "/")
                                      : snprintf(folder, sizeof folder, "%.*s",
                                                 static_cast<int>(slash - path), path);
   if (length >= static_cast<int>(sizeof folder))
      return refused(reason, ENAMETOOLONG);
   file->folder = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
   if (file->folder < 0)
      return refused(reason, errno);
   snprintf(file->name, sizeof file->name, "%s", name);
   file->fd = -1;
   return 0;
}

/* Notes which file the open descriptor is. */
static int note_open_file(NAMED_FILE *file, REASON *reason)
{
   struct stat st;
   if (fstat(file->fd, &st) != 0)
      return refused(reason, errno);
   file->dev = st.st_dev;
   file->ino = st.st_ino;
   return 0;
}

static void close_named_file(NAMED_FILE *file)
{
   if (file->fd >= 0)
      close(file->fd);
   close(file->folder);
}

/* Writes an existing file as it is: a device, a pipe, or a file that a
 * rename would not keep (then path is its own name, no link: none is
 * followed). Only the file that was found at the start is written. Nothing
 * is removed if it fails. */
static int write_in_place(const char *path, const struct stat *expected, WRITE_FILE_PROC write_file,
                          void *context, REASON *reason)
{
   if (writes_abandoned(reason))
      return 1;
   const int follow = S_ISREG(expected->st_mode) ? O_NOFOLLOW : 0;
   const int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | follow);
   if (fd < 0)
      return refused(reason, errno);
   struct stat st;
   int failed = 0;
   if (fstat(fd, &st) != 0)
      failed = refused(reason, errno);
   else if (!same_file(&st, expected)) {
      refuse(reason, "%s", REPLACED_TEXT);
      failed = 1;
   } else
      failed = run_writer(fd, write_file, context, reason);
   close(fd);
   return failed;
}

/* Writes a name that did not exist: created here, so that a link or file
 * put there meanwhile is refused rather than followed or written; what the
 * writer leaves of a failed attempt is removed. */
static int write_new_file(const char *path, WRITE_FILE_PROC write_file, void *context,
                          REASON *reason)
{
   NAMED_FILE file;
   UNFINISHED_STEP step;
   if (open_folder_of(path, &file, reason))
      return 1;
   if (begin_unfinished(&step, reason)) {
      close(file.folder);
      return 1;
   }
   file.fd = openat(file.folder, file.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    NEW_FILE_MODE);
   if (file.fd < 0) {
      const int error = errno;
      cancel_unfinished(&step);
      close_named_file(&file);
      return refused(reason, error);
   }
   if (note_open_file(&file, reason)) {
      remove_if_still_named(&file);
      cancel_unfinished(&step);
      close_named_file(&file);
      return 1;
   }
   int failed =
      mark_unfinished(&step, &file, reason) || run_writer(file.fd, write_file, context, reason);
   if (failed)
      remove_if_still_named(&file);
   else if (!still_named(&file)) {
      refuse(reason, "%s", REPLACED_TEXT);
      failed = 1;
   }
   mark_finished();
   close_named_file(&file);
   return failed;
}

/* Whether a new file of this process can be given the old one's owner and
 * group: root can give any, another user only their own uid and their
 * groups. */
static int owner_can_be_given(const struct stat *old)
{
   if (geteuid() == 0)
      return 1;
   if (old->st_uid != geteuid())
      return 0;
   if (old->st_gid == getegid())
      return 1;
   const int count = getgroups(0, nullptr);
   if (count <= 0)
      return 0;
   std::vector<gid_t> groups(static_cast<size_t>(count));
   const int got = getgroups(count, groups.data());
   for (int i = 0; i < got; i++) {
      if (groups[static_cast<size_t>(i)] == old->st_gid)
         return 1;
   }
   return 0;
}

/* Gives the open file every extended attribute of the old one (open as
 * O_PATH, so read through its /proc name), its ACL (system.posix_acl_access)
 * among them. */
static int copy_attributes(int from, int to)
{
   char from_path[DESCRIPTOR_PATH_SIZE];
   snprintf(from_path, sizeof from_path, "/proc/self/fd/%d", from);
   std::vector<char> names(ATTRIBUTE_LIST_MAX);
   const ssize_t length = listxattr(from_path, names.data(), names.size());
   if (length < 0)
      return errno == ENOTSUP ? 0 : errno;
   std::vector<char> value(ATTRIBUTE_VALUE_MAX);
   for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(strlen(&names[at])) + 1) {
      const char *name = &names[at];
      const ssize_t size = getxattr(from_path, name, value.data(), value.size());
      if (size < 0 || fsetxattr(to, name, value.data(), static_cast<size_t>(size), 0) != 0)
         return errno;
   }
   return 0;
}

/* Makes the complete temporary file what the old one is: its owner and
 * group (first, as a change of owner clears what follows), its attributes
 * and its mode. */
static int give_identity(int fd, int old_fd, const struct stat *old)
{
   struct stat now;
   if (fstat(fd, &now) != 0)
      return errno;
   if ((now.st_uid != old->st_uid || now.st_gid != old->st_gid) &&
       fchown(fd, old->st_uid, old->st_gid) != 0)
      return errno;
   const int error = copy_attributes(old_fd, fd);
   if (error)
      return error;
   return fchmod(fd, old->st_mode & 07777) == 0 ? 0 : errno;
}

/* The old file and the temporary file beside it. */
struct REPLACEMENT {
   NAMED_FILE temp; /* its folder is the old file's */
   char old_name[NAME_MAX + 1];
   int old_fd; /* O_PATH, on the old file */
   const struct stat *old;
};

/* What became of the way through the temporary file. */
enum REPLACE_RESULT { REPLACED, REPLACE_FAILED, WRITE_IN_PLACE };

/* Opens the old file's folder and the old file (O_PATH, no link followed),
 * checked to be the one found at the start. */
static int open_old_file(const char *target, const struct stat *old, REPLACEMENT *r, REASON *reason)
{
   if (open_folder_of(target, &r->temp, reason))
      return 1;
   snprintf(r->old_name, sizeof r->old_name, "%s", r->temp.name);
   r->old = old;
   r->old_fd = openat(r->temp.folder, r->old_name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
   struct stat st;
   if (r->old_fd >= 0 && fstat(r->old_fd, &st) == 0 && same_file(&st, old))
      return 0;
   const int error = errno;
   if (r->old_fd >= 0)
      close(r->old_fd);
   close(r->temp.folder);
   if (r->old_fd >= 0)
      refuse(reason, "%s", REPLACED_TEXT);
   else
      refuse_errno(reason, error);
   return 1;
}

/* Makes the temporary file in the old one's folder (reached through the
 * folder's descriptor) and names it as the file being written; its
 * descriptor is the one every later step uses. */
static REPLACE_RESULT make_temporary(REPLACEMENT *r, REASON *reason)
{
   char path[DESCRIPTOR_PATH_SIZE + sizeof TEMPORARY_NAME];
   snprintf(path, sizeof path, "/proc/self/fd/%d/%s", r->temp.folder, TEMPORARY_NAME);
   UNFINISHED_STEP step;
   if (begin_unfinished(&step, reason))
      return REPLACE_FAILED;
   r->temp.fd = mkostemp(path, O_CLOEXEC);
   if (r->temp.fd < 0) {
      cancel_unfinished(&step);
      return WRITE_IN_PLACE; /* a folder that takes no new files, say */
   }
   snprintf(r->temp.name, sizeof r->temp.name, "%s", strrchr(path, '/') + 1);
   if (note_open_file(&r->temp, reason)) {
      remove_if_still_named(&r->temp);
      cancel_unfinished(&step);
      return REPLACE_FAILED;
   }
   if (mark_unfinished(&step, &r->temp, reason)) {
      remove_if_still_named(&r->temp);
      return REPLACE_FAILED;
   }
   return REPLACED;
}

/* Refuses the save when the temporary file's name no longer holds it. */
static int temporary_taken(const REPLACEMENT *r, REASON *reason)
{
   if (still_named(&r->temp))
      return 0;
   refuse(reason, "%s", TEMPORARY_TAKEN_TEXT);
   return 1;
}

/* The written temporary file takes the old one's identity, its bytes reach
 * the disk, and it takes the old one's place. On failure the temporary file
 * is removed (while it is still ours to remove). */
static REPLACE_RESULT finish_temporary(REPLACEMENT *r, REASON *reason)
{
   if (temporary_taken(r, reason))
      return REPLACE_FAILED;
   if (give_identity(r->temp.fd, r->old_fd, r->old) != 0) {
      remove_if_still_named(&r->temp);
      return WRITE_IN_PLACE;
   }
   if (fsync(r->temp.fd) != 0) {
      refuse_errno(reason, errno);
      remove_if_still_named(&r->temp);
      return REPLACE_FAILED;
   }
   if (temporary_taken(r, reason))
      return REPLACE_FAILED;
   if (renameat(r->temp.folder, r->temp.name, r->temp.folder, r->old_name) == 0) {
      NAMED_FILE placed = r->temp;
      snprintf(placed.name, sizeof placed.name, "%s", r->old_name);
      if (still_named(&placed))
         return REPLACED;
      refuse(reason, "%s", TEMPORARY_TAKEN_TEXT);
      return REPLACE_FAILED;
   }
   const int error = errno;
   if (temporary_taken(r, reason))
      return REPLACE_FAILED;
   remove_if_still_named(&r->temp);
   /* Refused by the folder's rules (a sticky folder, say) rather than failed. */
   if (error == EPERM || error == EACCES)
      return WRITE_IN_PLACE;
   refuse_errno(reason, error);
   return REPLACE_FAILED;
}

/* Writes the temporary file and puts it in the old one's place. */
static REPLACE_RESULT replace_through_temporary(REPLACEMENT *r, WRITE_FILE_PROC write_file,
                                                void *context, REASON *reason)
{
   REPLACE_RESULT result = make_temporary(r, reason);
   if (result != REPLACED)
      return result;
   if (run_writer(r->temp.fd, write_file, context, reason)) {
      remove_if_still_named(&r->temp);
      result = REPLACE_FAILED;
   } else
      result = finish_temporary(r, reason);
   mark_finished();
   return result;
}

/* Replaces an existing regular file (an absolute name, no link) through a
 * file beside it, or in place where a rename would not keep the file what
 * it is. */
static int replace_file(const char *target, const struct stat *old, WRITE_FILE_PROC write_file,
                        void *context, REASON *reason)
{
   if (old->st_nlink > 1 || !owner_can_be_given(old))
      return write_in_place(target, old, write_file, context, reason);
   REPLACEMENT r;
   if (open_old_file(target, old, &r, reason))
      return 1;
   const REPLACE_RESULT result = replace_through_temporary(&r, write_file, context, reason);
   close(r.old_fd);
   close_named_file(&r.temp);
   if (result == WRITE_IN_PLACE)
      return write_in_place(target, old, write_file, context, reason);
   return result == REPLACED ? 0 : 1;
}

/* The name that a symbolic link leading nowhere would create, found by
 * following the links one by one. */
static int dangling_link_target(const char *path, char *target, size_t size, REASON *reason)
{
   char current[PATH_BUFFER_SIZE];
   snprintf(current, sizeof current, "%s", path);
   for (int hop = 0; hop < MAX_LINK_HOPS; hop++) {
      struct stat st;
      if (lstat(current, &st) != 0 || !S_ISLNK(st.st_mode)) {
         if (snprintf(target, size, "%s", current) < static_cast<int>(size))
            return 0;
         return refused(reason, ENAMETOOLONG);
      }
      char link[PATH_BUFFER_SIZE];
      const ssize_t n = readlink(current, link, sizeof link - 1);
      if (n < 0)
         return refused(reason, errno);
      link[n] = '\0';
      char next[PATH_BUFFER_SIZE];
      const char *slash = strrchr(current, '/');
      const int dir_length = slash ? static_cast<int>(slash - current) + 1 : 0;
      const int length = link[0] == '/'
                            ? snprintf(next, sizeof next, "%s", link)
                            : snprintf(next, sizeof next, "%.*s%s", dir_length, current, link);
      if (length >= static_cast<int>(sizeof next))
         return refused(reason, ENAMETOOLONG);
      memcpy(current, next, static_cast<size_t>(length) + 1);
   }
   return refused(reason, ELOOP);
}

/* Writes a name that does not exist yet, or the file that a symbolic link
 * leading nowhere names (the link is kept). */
static int write_missing_file(const char *path, WRITE_FILE_PROC write_file, void *context,
                              REASON *reason)
{
   char target[PATH_BUFFER_SIZE];
   if (dangling_link_target(path, target, sizeof target, reason))
      return 1;
   return write_new_file(target, write_file, context, reason);
}

int write_file_safely(const char *path, WRITE_FILE_PROC write_file, void *context, REASON *reason)
{
   struct stat st;
   if (stat(path, &st) != 0) {
      if (errno != ENOENT)
         return refused(reason, errno);
      return write_missing_file(path, write_file, context, reason);
   }
   if (S_ISDIR(st.st_mode))
      return refused(reason, EISDIR);
   /* What the process could not open for writing it does not replace
      either (root may write anything). */
   if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0)
      return refused(reason, errno);
   if (!S_ISREG(st.st_mode))
      return write_in_place(path, &st, write_file, context, reason);

   /* Replace the file itself, not a symbolic link that leads to it. */
   char target[PATH_BUFFER_SIZE];
   if (!realpath(path, target))
      return refused(reason, errno);
   return replace_file(target, &st, write_file, context, reason);
}
