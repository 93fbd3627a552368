/* Allegro's BMP and PCX writers over a stream that notices failed writes.
 *
 * save_bmp and save_pcx report success even when their last buffered block
 * cannot be written when the file is closed (a full disk, a file-size limit).
 * Handing them a PACKFILE over a stdio stream of ours lets every short write,
 * and the flush and close at the end, be checked; the first failure's errno
 * is kept, so that the caller can say why.
 */
#include <cerrno>
#include <cstdio>

#include "formats_internal.h"

/* The stdio stream under the PACKFILE, and whether any write to it failed. */
struct CHECKED_STREAM {
   FILE *file;
   int failed;
   int error; /* errno of the first failure */
};

static CHECKED_STREAM *stream_of(void *userdata)
{
   return static_cast<CHECKED_STREAM *>(userdata);
}

static void note_failure(CHECKED_STREAM *s, int failed)
{
   if (failed && !s->failed)
      s->error = errno ? errno : EIO;
   s->failed |= failed;
}

static int checked_fclose(void *userdata)
{
   CHECKED_STREAM *s = stream_of(userdata);
   note_failure(s, fflush(s->file) != 0);
   note_failure(s, ferror(s->file) != 0);
   note_failure(s, fclose(s->file) != 0);
   return s->failed ? EOF : 0;
}

/* Straight to stdio; Allegro's seeks go forward from the current place. */
static int checked_getc(void *userdata)
{
   return getc(stream_of(userdata)->file);
}

static int checked_ungetc(int c, void *userdata)
{
   return ungetc(c, stream_of(userdata)->file);
}

static long checked_fread(void *p, long n, void *userdata)
{
   return static_cast<long>(fread(p, 1, static_cast<size_t>(n), stream_of(userdata)->file));
}

static int checked_fseek(void *userdata, int offset)
{
   return fseek(stream_of(userdata)->file, offset, SEEK_CUR);
}

static int checked_feof(void *userdata)
{
   return feof(stream_of(userdata)->file);
}

static int checked_putc(int c, void *userdata)
{
   CHECKED_STREAM *s = stream_of(userdata);
   const int written = putc(c, s->file);
   note_failure(s, written == EOF);
   return written;
}

static long checked_fwrite(const void *p, long n, void *userdata)
{
   CHECKED_STREAM *s = stream_of(userdata);
   const size_t written = fwrite(p, 1, static_cast<size_t>(n), s->file);
   note_failure(s, written != static_cast<size_t>(n));
   return static_cast<long>(written);
}

static int checked_ferror(void *userdata)
{
   CHECKED_STREAM *s = stream_of(userdata);
   return s->failed || ferror(s->file);
}

static const PACKFILE_VTABLE CHECKED_VTABLE = {
   checked_fclose, checked_getc,  checked_ungetc, checked_fread,  checked_putc,
   checked_fwrite, checked_fseek, checked_feof,   checked_ferror,
};

/* save_image_checked:
 *  0 only when the writer succeeded and every byte reached the file and it
 *  was closed. errno is left as the reason's, for write_file_safely, which
 *  reads it.
 */
int save_image_checked(const char *filename, PACKFILE_WRITER_PROC write, BITMAP *bmp,
                       const RGB *pal, REASON *reason)
{
   if (bmp->w < 1 || bmp->h < 1) {
      refuse_no_pixels(reason, bmp->w, bmp->h);
      return 1;
   }
   FILE *file = fopen(filename, "wb");
   if (!file) {
      refuse_errno(reason, errno);
      return 1;
   }
   CHECKED_STREAM stream = {file, 0, 0};
   PACKFILE *pf = pack_fopen_vtable(&CHECKED_VTABLE, &stream);
   if (!pf) {
      const int error = errno ? errno : ENOMEM;
      refuse_errno(reason, error);
      fclose(file);
      errno = error;
      return 1;
   }
   PALETTE limited;
   limit_palette(pal, limited);
   errno = 0;
   const int result = write(pf, bmp, limited);
   const int writer_error = errno;
   pack_fclose(pf);
   if (stream.failed)
      errno = stream.error;
   else if (result != 0)
      errno = writer_error ? writer_error : EIO;
   if (stream.failed || result != 0)
      refuse_errno(reason, errno);
   return result != 0 || stream.failed;
}
