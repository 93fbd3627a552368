/* The copy: a file's bytes under a new name, written as any other file is,
 * through write_file_safely, so that a failed copy never harms the file it
 * would replace.
 */
#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

#include "files.h"

static const int COPY_BLOCK_SIZE = 16 * 1024;

/* The copy's writer: its source, read from the start at every call. */
struct COPY_SOURCE {
   FILE *file;
   int calls;
};

static int copy_failed(REASON *reason, int error)
{
   refuse_errno(reason, error);
   return 1;
}

static int copy_stream(const char *path, void *context, REASON *reason)
{
   COPY_SOURCE *source = static_cast<COPY_SOURCE *>(context);
   if (source->calls++ > 0 && fseeko(source->file, 0, SEEK_SET) != 0)
      return copy_failed(reason, errno);
   FILE *out = fopen(path, "wb");
   if (!out)
      return copy_failed(reason, errno);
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
   return error ? copy_failed(reason, error) : 0;
}

int copy_file(const char *source, const char *destination, REASON *reason)
{
   FILE *in = fopen(source, "rb");
   if (!in)
      return copy_failed(reason, errno);
   struct stat from, to;
   int failed = 0;
   if (fstat(fileno(in), &from) != 0)
      failed = copy_failed(reason, errno);
   else if (S_ISDIR(from.st_mode))
      failed = copy_failed(reason, EISDIR);
   else if (stat(destination, &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino) {
      refuse(reason, "they are the same file");
      failed = 1;
   } else {
      COPY_SOURCE copy = {in, 0};
      failed = write_file_safely(destination, copy_stream, &copy, reason);
   }
   fclose(in);
   return failed;
}
