/* Allegro's BMP and PCX readers, given only bytes that our checks accept.
 *
 * The file is read into memory once; the check and Allegro's reader both see
 * those bytes, Allegro's through a PACKFILE over the memory, so a file
 * replaced between the two can never reach Allegro unchecked. A BMP of
 * today's forms, and a PCX of a layout other than Allegro's two, are first
 * rewritten into the one Allegro reads.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats_internal.h"
#include "pcx_layout.h"

/* A read-only stream over bytes in memory, and one byte given back. */
struct MEMORY_STREAM {
   const unsigned char *data;
   size_t size;
   size_t at;
   int pushed_back; /* EOF when there is none */
};

/* Nothing to close, nothing may be written, and reading memory cannot fail. */
static int memory_fclose(void *)
{
   return 0;
}

static int memory_putc(int, void *)
{
   return EOF;
}

static long memory_fwrite(const void *, long, void *)
{
   return 0;
}

static int memory_ferror(void *)
{
   return 0;
}

static int memory_getc(void *userdata)
{
   MEMORY_STREAM *s = static_cast<MEMORY_STREAM *>(userdata);
   if (s->pushed_back != EOF) {
      const int c = s->pushed_back;
      s->pushed_back = EOF;
      return c;
   }
   return s->at < s->size ? s->data[s->at++] : EOF;
}

static int memory_ungetc(int c, void *userdata)
{
   MEMORY_STREAM *s = static_cast<MEMORY_STREAM *>(userdata);
   s->pushed_back = c & 0xFF;
   return c;
}

static long memory_fread(void *p, long n, void *userdata)
{
   MEMORY_STREAM *s = static_cast<MEMORY_STREAM *>(userdata);
   unsigned char *dest = static_cast<unsigned char *>(p);
   size_t done = 0;
   if (n <= 0)
      return 0;
   if (s->pushed_back != EOF) {
      dest[done++] = static_cast<unsigned char>(s->pushed_back);
      s->pushed_back = EOF;
   }
   const size_t wanted = static_cast<size_t>(n) - done;
   const size_t left = s->size - s->at;
   const size_t taken = wanted < left ? wanted : left;
   memcpy(dest + done, s->data + s->at, taken);
   s->at += taken;
   return static_cast<long>(done + taken);
}

/* Allegro's seeks go forward from the current place; past the end is the end. */
static int memory_fseek(void *userdata, int offset)
{
   MEMORY_STREAM *s = static_cast<MEMORY_STREAM *>(userdata);
   if (offset < 0)
      return -1;
   size_t skip = static_cast<size_t>(offset);
   if (skip > 0 && s->pushed_back != EOF) {
      s->pushed_back = EOF;
      skip--;
   }
   s->at = skip < s->size - s->at ? s->at + skip : s->size;
   return 0;
}

static int memory_feof(void *userdata)
{
   const MEMORY_STREAM *s = static_cast<const MEMORY_STREAM *>(userdata);
   return s->pushed_back == EOF && s->at >= s->size;
}

static const PACKFILE_VTABLE MEMORY_VTABLE = {
   memory_fclose, memory_getc,  memory_ungetc, memory_fread,  memory_putc,
   memory_fwrite, memory_fseek, memory_feof,   memory_ferror,
};

typedef BITMAP *(*PACKFILE_READER_PROC)(PACKFILE *f, RGB *pal);

static BITMAP *load_from_memory(const unsigned char *data, size_t size, PACKFILE_READER_PROC read,
                                RGB *pal, const char *format_name, REASON *reason)
{
   MEMORY_STREAM stream = {data, size, 0, EOF};
   PACKFILE *f = pack_fopen_vtable(&MEMORY_VTABLE, &stream);
   if (!f) {
      refuse_no_memory(reason);
      return nullptr;
   }
   BITMAP *bmp = read(f, pal);
   pack_fclose(f);
   /* The checks let through only what Allegro reads; what is left is a
      bitmap it could not make. */
   if (!bmp)
      refuse(reason, "Allegro's %s reader gave no picture", format_name);
   return bmp;
}

const unsigned char *checked_bmp_bytes(const unsigned char *data, size_t size,
                                       unsigned char **rewritten, size_t *bytes_size,
                                       REASON *reason)
{
   size_t rewritten_size = 0;
   *bytes_size = 0;
   if (!rewrite_bmp_for_allegro(data, size, rewritten, &rewritten_size, reason))
      return nullptr;
   const unsigned char *bytes = *rewritten ? *rewritten : data;
   *bytes_size = *rewritten ? rewritten_size : size;
   return bmp_data_is_safe(bytes, *bytes_size, reason) ? bytes : nullptr;
}

static void pass_reason(const REASON *own, REASON *reason)
{
   if (own->level == REASON_REFUSED)
      refuse(reason, "%s", own->text);
   else if (own->level == REASON_DAMAGED)
      note_damage(reason, "%s", own->text);
}

const unsigned char *checked_pcx_bytes(const unsigned char *data, size_t size,
                                       unsigned char **rewritten, size_t *bytes_size,
                                       REASON *reason)
{
   REASON own; /* the rewriting's refusal must be seen even when the caller asks for none */
   clear_reason(&own);
   size_t rewritten_size = 0;
   *rewritten = rewrite_pcx_for_allegro(data, size, &rewritten_size, &own);
   const unsigned char *bytes = *rewritten ? *rewritten : data;
   *bytes_size = *rewritten ? rewritten_size : size;
   const int safe = own.level != REASON_REFUSED && pcx_data_is_safe(bytes, *bytes_size, &own);
   pass_reason(&own, reason);
   return safe ? bytes : nullptr;
}

/* What a checked load of one format reads the file with. */
struct CHECKED_FORMAT {
   const char *name;
   long long most_bytes;
   const unsigned char *(*checked_bytes)(const unsigned char *data, size_t size,
                                         unsigned char **rewritten, size_t *bytes_size,
                                         REASON *reason);
   PACKFILE_READER_PROC read;
};

/* A file read once, rewritten where Allegro does not read its layout,
   checked, and read by Allegro from those bytes; damage is noted for a
   rewritten file cut short. */
static BITMAP *load_checked(const char *filename, RGB *pal, const CHECKED_FORMAT *format,
                            REASON *reason)
{
   size_t size = 0;
   unsigned char *data = read_whole_file(filename, format->most_bytes, &size, reason);
   if (!data)
      return nullptr;
   unsigned char *rewritten = nullptr;
   size_t bytes_size = 0;
   const unsigned char *bytes = format->checked_bytes(data, size, &rewritten, &bytes_size, reason);
   BITMAP *bmp = bytes
                    ? load_from_memory(bytes, bytes_size, format->read, pal, format->name, reason)
                    : nullptr;
   free(rewritten);
   free(data);
   return bmp;
}

BITMAP *load_bmp_bytes(const unsigned char *bytes, size_t size, RGB *pal, REASON *reason)
{
   return load_from_memory(bytes, size, load_bmp_pf, pal, "BMP", reason);
}

BITMAP *load_pcx_bytes(const unsigned char *bytes, size_t size, RGB *pal, REASON *reason)
{
   return load_from_memory(bytes, size, load_pcx_pf, pal, "PCX", reason);
}

BITMAP *load_checked_bmp(const char *filename, RGB *pal, REASON *reason)
{
   static const CHECKED_FORMAT bmp = {"BMP", LARGEST_BMP_FILE, checked_bmp_bytes, load_bmp_pf};
   return load_checked(filename, pal, &bmp, reason);
}

BITMAP *load_checked_pcx(const char *filename, RGB *pal, REASON *reason)
{
   static const CHECKED_FORMAT pcx = {"PCX", LARGEST_PCX_FILE, checked_pcx_bytes, load_pcx_pf};
   return load_checked(filename, pal, &pcx, reason);
}
