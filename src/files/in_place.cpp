/* Writing into a file in place: for an output whose name belongs to the
 * caller, who holds it open and reads the result through its own descriptor
 * (a file manager's thumbnailer hands over a temporary file so). A new file
 * renamed over that name would leave the caller reading its old, empty one.
 */
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"

static const mode_t NEW_FILE_MODE = 0666; /* less the umask, as for any new file */

/* open_existing_or_new:
 *  The existing file truncated, or a new one. A symbolic link is not
 *  followed, nor is a FIFO waited on: neither is what a caller hands over.
 */
static int open_existing_or_new(const char *path)
{
   const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
   for (;;) {
      int fd = open(path, flags | O_TRUNC);
      if (fd >= 0 || errno != ENOENT)
         return fd;
      fd = open(path, flags | O_CREAT | O_EXCL, NEW_FILE_MODE);
      if (fd >= 0 || errno != EEXIST)
         return fd;
   }
}

int copy_memory_file_into(const char *path, int from, REASON *reason)
{
   const int fd = open_existing_or_new(path);
   if (fd < 0) {
      refuse_errno(reason, errno);
      return 1;
   }
   struct stat st;
   int failed = fstat(fd, &st) != 0;
   if (failed) {
      refuse_errno(reason, errno);
   } else if (!S_ISREG(st.st_mode)) {
      refuse(reason, "is not a regular file");
      failed = 1;
   } else {
      failed = send_memory_file(from, fd, reason);
   }
   if (close(fd) != 0 && !failed) {
      refuse_errno(reason, errno);
      failed = 1;
   }
   return failed;
}
