/* Files that live in memory: standard input held whole, so that a program can
 * open it by name as often as its readers need (a pipe gives its bytes only
 * once), and an output made in memory before it goes to standard output, so
 * that a failed write puts nothing there.
 */
#include <cerrno>
#include <cstdio>

#include <sys/mman.h>
#include <unistd.h>

#include "files.h"

static const size_t COPY_BLOCK = 1 << 16;

int make_memory_file(REASON *reason)
{
   const int fd = memfd_create("pixscope", MFD_CLOEXEC);
   if (fd < 0)
      refuse_errno(reason, errno);
   return fd;
}

/* write_all:
 *  n bytes to fd, past short writes and interruptions; 0, or -1 with errno.
 */
static int write_all(int fd, const char *bytes, size_t n)
{
   while (n > 0) {
      const ssize_t done = write(fd, bytes, n);
      if (done < 0 && errno == EINTR)
         continue;
      if (done < 0)
         return -1;
      bytes += done;
      n -= static_cast<size_t>(done);
   }
   return 0;
}

/* copy_stream:
 *  Everything from one descriptor to another, from where each stands; at
 *  most most_bytes (-1: no limit). 0, 1 when there was more, or -1 with
 *  errno.
 */
static int copy_stream(int from, int to, long long most_bytes)
{
   char block[COPY_BLOCK];
   long long copied = 0;
   for (;;) {
      const ssize_t n = read(from, block, sizeof block);
      if (n < 0 && errno == EINTR)
         continue;
      if (n < 0)
         return -1;
      if (n == 0)
         return 0;
      copied += n;
      if (most_bytes >= 0 && copied > most_bytes)
         return 1;
      if (write_all(to, block, static_cast<size_t>(n)) != 0)
         return -1;
   }
}

int read_into_memory_file(int from, long long most_bytes, REASON *reason)
{
   const int fd = make_memory_file(reason);
   if (fd < 0)
      return -1;
   const int result = copy_stream(from, fd, most_bytes);
   if (result == 0 && lseek(fd, 0, SEEK_SET) == 0)
      return fd;
   if (result > 0)
      refuse(reason, "holds more than %lld bytes, more than any image read here", most_bytes);
   else
      refuse_errno(reason, errno);
   close(fd);
   return -1;
}

int send_memory_file(int fd, int to, REASON *reason)
{
   if (lseek(fd, 0, SEEK_SET) != 0 || copy_stream(fd, to, -1) != 0) {
      refuse_errno(reason, errno);
      return 1;
   }
   return 0;
}

void memory_file_path(int fd, char *path, size_t size)
{
   snprintf(path, size, "/proc/self/fd/%d", fd);
}
