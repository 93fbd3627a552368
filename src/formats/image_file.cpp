/* What the readers share before any format is known: the limit on the size
 * of an image, and a whole file read into memory at once.
 *
 * Allegro's BMP and PCX readers are given the bytes our checks have read, not
 * the file again: a file replaced between the check and the read would reach
 * them unchecked. So such files are read once, here, and a file larger than
 * any image the checks let through could need is refused before a byte of it
 * is read.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

#include "formats_internal.h"

/* image_size_is_allowed:
 *  1 when create_bitmap may be asked for the size: at most MOST_IMAGE_PIXELS
 *  pixels, counted as create_bitmap counts its bytes, width times height.
 *  Sizes of 0 pass, and so do two negative sizes of a small product, which
 *  create_bitmap turns into a bitmap without pixels. Signs that differ give
 *  a negative count, which it would take for a huge one.
 */
int image_size_is_allowed(int w, int h)
{
   const long long pixels = static_cast<long long>(w) * h;
   return pixels >= 0 && pixels <= MOST_IMAGE_PIXELS;
}

/* A pipe, whose size is not known, is read in blocks of this size at first. */
static const size_t FIRST_ROOM = 1 << 16;

/* room_to_read:
 *  The room to read an open file into: its size and one byte more (to see
 *  its end), or FIRST_ROOM for a pipe, whose size is not known. 0 when the
 *  file is known to be larger than most_bytes before a byte is read.
 */
static size_t room_to_read(FILE *f, long long most_bytes, REASON *reason)
{
   struct stat info;
   if (fstat(fileno(f), &info) != 0) {
      refuse_errno(reason, errno);
      return 0;
   }
   if (S_ISDIR(info.st_mode)) {
      refuse_errno(reason, EISDIR);
      return 0;
   }
   if (!S_ISREG(info.st_mode))
      return FIRST_ROOM;
   if (info.st_size > most_bytes) {
      refuse_file_too_large(reason, most_bytes);
      return 0;
   }
   return static_cast<size_t>(info.st_size) + 1;
}

/* read_all:
 *  Reads an open file to its end into a buffer of room bytes that grows as
 *  needed (a file may grow while it is read).
 */
static unsigned char *read_all(FILE *f, size_t room, long long most_bytes, size_t *size,
                               REASON *reason)
{
   size_t used = 0;
   unsigned char *data = static_cast<unsigned char *>(malloc(room));
   while (data) {
      used += fread(data + used, 1, room - used, f);
      if (ferror(f)) {
         refuse_errno(reason, errno ? errno : EIO);
         free(data);
         return nullptr;
      }
      if (static_cast<long long>(used) > most_bytes) {
         refuse_file_too_large(reason, most_bytes);
         free(data);
         return nullptr;
      }
      if (used < room) {
         *size = used;
         return data;
      }
      /* Never more room than most_bytes and the one byte that shows the end. */
      const size_t most_room = static_cast<size_t>(most_bytes) + 1;
      const size_t next_room = room * 2 < most_room ? room * 2 : most_room;
      unsigned char *grown = static_cast<unsigned char *>(realloc(data, next_room));
      if (!grown)
         break;
      data = grown;
      room = next_room;
   }
   free(data);
   refuse_no_memory(reason);
   return nullptr;
}

unsigned char *read_whole_file(const char *filename, long long most_bytes, size_t *size,
                               REASON *reason)
{
   FILE *f = fopen(filename, "rb");
   if (!f) {
      refuse_errno(reason, errno);
      return nullptr;
   }
   const size_t room = room_to_read(f, most_bytes, reason);
   unsigned char *data = room > 0 ? read_all(f, room, most_bytes, size, reason) : nullptr;
   fclose(f);
   return data;
}
