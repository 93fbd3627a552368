/* The formats, each written once: its extension, the bytes its files begin
 * with, its reader and writer, and its place in the viewer's selector lists.
 *
 * The viewer picks a reader by the extension alone, as its users expect of a
 * name they chose; the companion programs open files of any name and go by
 * the first bytes, falling back to the extension only where no signature
 * decides.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats_internal.h"
#include "signatures.h"

/* The largest signature of any row. */
static const int SIGNATURE_MAX = 8;

/* write_jpeg, write_pcx, write_bmp, write_raw, write_png:
 *  Each format's writer in the table's one form; the JPEG writer takes the
 *  quality and recovers when asked to, the others need no options.
 */
static int write_jpeg(const char *filename, BITMAP *bmp, const RGB *pal,
                      const WRITE_OPTIONS *options, REASON *reason)
{
   /* libjpeg would take negative sizes for huge ones. */
   if (bmp->w < 1 || bmp->h < 1) {
      refuse_no_pixels(reason, bmp->w, bmp->h);
      return 1;
   }
   JPEG_SAVE_OPTIONS jpeg_options = {};
   jpeg_options.quality = options->jpeg_quality;
   if (options->recover == 1)
      return save_jpeg_recovering(filename, bmp, pal, &jpeg_options, reason);
   /* Its only failures that return are the file's creation and the row
      buffer, and errno says which. */
   const int failed = save_jpeg_ex(filename, bmp, pal, &jpeg_options);
   if (failed)
      refuse_errno(reason, errno);
   return failed;
}

static int write_pcx(const char *filename, BITMAP *bmp, const RGB *pal, const WRITE_OPTIONS *,
                     REASON *reason)
{
   return save_image_checked(filename, save_pcx_pf, bmp, pal, reason);
}

static int write_bmp(const char *filename, BITMAP *bmp, const RGB *pal, const WRITE_OPTIONS *,
                     REASON *reason)
{
   return save_image_checked(filename, save_bmp_pf, bmp, pal, reason);
}

static int write_raw(const char *filename, BITMAP *bmp, const RGB *pal, const WRITE_OPTIONS *,
                     REASON *reason)
{
   return save_raw(filename, bmp, pal, reason);
}

static int write_png(const char *filename, BITMAP *bmp, const RGB *pal, const WRITE_OPTIONS *,
                     REASON *reason)
{
   return save_png_of_any_depth(filename, bmp, pal, reason);
}

static BITMAP *read_jpeg(const char *filename, RGB *pal, REASON *reason)
{
   const JPEG_LOAD_OPTIONS options = {0};
   return load_jpeg_with_reason(filename, pal, &options, reason);
}

#define SIGNATURE(bytes) bytes, static_cast<int>(sizeof(bytes))

/* The load selector lists RAW, JPG, PCX, BMP; the delete and copy selectors
 * RAW, PCX, BMP, JPG. PNG is only written, and RAW and PNG only by the
 * converter. ".jpeg" is a JPEG for the companion programs only: the viewer
 * takes the names it always has. */
static const IMAGE_FORMAT FORMATS[] = {
   {"raw", SIGNATURE(RAW_SIGNATURE), load_raw_with_reason, nullptr, read_raw_size, write_raw, 0, 1,
    1, 0, read_raw_picture, write_raw_picture},
   {"jpg", SIGNATURE(JPEG_SIGNATURE), read_jpeg, load_jpeg_own_colours, read_jpeg_size, write_jpeg,
    1, 2, 4, 0, read_jpeg_picture, write_jpeg_picture},
   {"pcx", SIGNATURE(PCX_SIGNATURE), load_checked_pcx, load_pcx_own_colours, read_pcx_size,
    write_pcx, 1, 3, 2, 0, read_pcx_picture, write_pcx_picture},
   {"bmp", SIGNATURE(BMP_SIGNATURE), load_checked_bmp, load_bmp_own_colours, nullptr, write_bmp, 1,
    4, 3, 0, read_bmp_picture, write_bmp_picture},
   {"png", SIGNATURE(PNG_SIGNATURE), nullptr, nullptr, nullptr, write_png, 1, 0, 0, 0, nullptr,
    write_png_picture},
   {"jpeg", SIGNATURE(JPEG_SIGNATURE), read_jpeg, load_jpeg_own_colours, read_jpeg_size, write_jpeg,
    1, 0, 0, 1, read_jpeg_picture, write_jpeg_picture},
};

/* find_row:
 *  The row of an extension, compared without regard to case, or NULL; the
 *  companions' own rows only when asked for.
 */
static const IMAGE_FORMAT *find_row(const char *extension, int companions)
{
   for (const IMAGE_FORMAT &format : FORMATS) {
      if ((companions || !format.companions_only) && ustricmp(extension, format.extension) == 0)
         return &format;
   }
   return nullptr;
}

const IMAGE_FORMAT *find_format(const char *extension)
{
   return find_row(extension, 0);
}

const IMAGE_FORMAT *find_companion_format(const char *extension)
{
   return find_row(extension, 1);
}

/* find_format_by_extension:
 *  The row whose extension the path's file name ends in (after its last dot,
 *  in any case), or NULL.
 */
const IMAGE_FORMAT *find_format_by_extension(const char *path)
{
   return find_format(get_extension(path));
}

/* read_signature:
 *  The first bytes of a file, as many as there are up to SIGNATURE_MAX; -1
 *  when it cannot be read.
 */
static int read_signature(const char *path, unsigned char *bytes)
{
   FILE *f = fopen(path, "rb");
   if (!f)
      return -1;
   const size_t n = fread(bytes, 1, SIGNATURE_MAX, f);
   const int failed = ferror(f);
   fclose(f);
   return failed ? -1 : static_cast<int>(n);
}

/* find_format_by_content:
 *  The row of a readable format whose signature the file begins with; where
 *  none does (or the file cannot be read), the row its extension names.
 */
static const IMAGE_FORMAT *find_signature(const unsigned char *bytes, int n)
{
   for (const IMAGE_FORMAT &format : FORMATS) {
      if (format.read && n >= format.signature_size &&
          memcmp(bytes, format.signature, static_cast<size_t>(format.signature_size)) == 0)
         return &format;
   }
   return nullptr;
}

const IMAGE_FORMAT *find_format_by_content(const char *path)
{
   unsigned char bytes[SIGNATURE_MAX];
   const IMAGE_FORMAT *format = find_signature(bytes, read_signature(path, bytes));
   return format ? format : find_companion_format(get_extension(path));
}

static int list_place(const IMAGE_FORMAT &format, FORMAT_LIST list)
{
   return list == LOAD_LIST ? format.load_list_place : format.file_command_list_place;
}

/* format_type_list:
 *  The selector's type list ("RAW;JPG;PCX;BMP"): the listed formats'
 *  extensions in upper case, in their places, separated by semicolons.
 */
void format_type_list(FORMAT_LIST list, char *types, int size)
{
   int length = 0;
   types[0] = '\0';
   const int row_count = static_cast<int>(sizeof FORMATS / sizeof FORMATS[0]);
   for (int place = 1; place <= row_count; place++) {
      for (const IMAGE_FORMAT &format : FORMATS) {
         if (list_place(format, list) != place)
            continue;
         const char *separator = length > 0 ? ";" : "";
         const int n = snprintf(types + length, static_cast<size_t>(size - length), "%s%s",
                                separator, format.extension);
         if (n < 0 || n >= size - length) {
            types[length] = '\0';
            return;
         }
         for (int i = length; i < length + n; i++)
            types[i] = static_cast<char>(utoupper(types[i]));
         length += n;
      }
   }
}

BITMAP *load_image_as(const IMAGE_FORMAT *format, const char *path, RGB *pal, REASON *reason)
{
   if (!format || !format->read) {
      refuse_no_reader(reason, get_extension(path));
      return nullptr;
   }
   return format->read(path, pal, reason);
}

int read_image_size_as(const IMAGE_FORMAT *format, const char *path, int *w, int *h, REASON *reason)
{
   if (!format || !format->read_size) {
      if (format)
         refuse(reason, "no size is read from the header of .%s files", format->extension);
      else
         refuse_no_reader(reason, get_extension(path));
      return -1;
   }
   return format->read_size(path, w, h, reason);
}

/* decode_to_memory:
 *  The format chosen by the stream's first bytes, as find_format_by_content
 *  chooses it, with no fallback to the extension: Allegro's string functions
 *  are not for another thread.
 */
int decode_to_memory(FILE *stream, DECODED_PICTURE *picture, REASON *reason)
{
   unsigned char bytes[SIGNATURE_MAX];
   const size_t n = fread(bytes, 1, SIGNATURE_MAX, stream);
   const IMAGE_FORMAT *format = find_signature(bytes, static_cast<int>(n));
   if (ferror(stream) || fseek(stream, 0, SEEK_SET) != 0 || !format || format->read != read_jpeg) {
      refuse(reason, "not decoded into memory");
      return -1;
   }
   return decode_jpeg_to_memory(stream, picture, reason);
}

/* load_screenshot:
 *  Reads the file with the reader its extension names. NULL when there is no
 *  such reader or the reader fails.
 */
BITMAP *load_screenshot(const char *path, RGB *pal)
{
   return load_image_as(find_format_by_extension(path), path, pal, nullptr);
}
