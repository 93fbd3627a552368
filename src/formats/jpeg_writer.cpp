/* JPEG writer: stores an Allegro bitmap of any colour depth as a baseline JFIF
 * file through libjpeg's compressor, in colour or in grey, one row at a time.
 *
 * save_jpeg_ex's contract leaves libjpeg's standard error handler in place:
 * a fatal libjpeg error (a failed write, an empty or oversized image, no
 * memory) prints its message and ends the process with status 1; the caller
 * sees a return only for a file that cannot be created or a row buffer that
 * cannot be allocated. save_jpeg_recovering runs the same steps under an
 * error manager that jumps back and returns 1 with the reason instead, for
 * the programs that go on after a failed file. The jump crosses only the C records below, whose
 * resources are kept in a record of the caller's frame, so that the recovery
 * can release exactly what exists.
 */
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "formats_internal.h"

/* Luma weights of the grey output; they add up to 1.00000001. They are not
 * the grey palette's (make_grey_palette), and the two must not be merged:
 * each pins what its own output has always been. */
static const double JPEG_GREY_WEIGHT_R = 0.29911971;
static const double JPEG_GREY_WEIGHT_G = 0.58494521;
static const double JPEG_GREY_WEIGHT_B = 0.11593509;

/* 6-bit palette components become 8-bit samples (63 -> 252): times 4, that
 * is a shift by 2 of every byte of an entry. */
static const int PALETTE_TO_SAMPLE = 1 << PALETTE_SHIFT;
static const uint32_t PALETTE_SHIFT_MASK = 0xFCFCFCFC;
static_assert(sizeof(RGB) == sizeof(uint32_t), "an RGB entry is r, g, b and a filler byte");

static const int DEFAULT_QUALITY = 75;

/* Allegro's accessor of one colour component of a truecolour pixel. */
typedef int (*COMPONENT_PROC)(int c);

/* The component accessors of one truecolour depth. */
struct COMPONENT_ACCESSORS {
   int depth;
   COMPONENT_PROC get_r;
   COMPONENT_PROC get_g;
   COMPONENT_PROC get_b;
};

static const COMPONENT_ACCESSORS TRUECOLOUR_ACCESSORS[] = {
   {15, getr15, getg15, getb15},
   {16, getr16, getg16, getb16},
   {24, getr24, getg24, getb24},
   {32, getr32, getg32, getb32},
};

/* find_accessors:
 *  Returns the component accessors of a truecolour depth, or NULL for 8 bits.
 */
static const COMPONENT_ACCESSORS *find_accessors(int depth)
{
   for (const COMPONENT_ACCESSORS &a : TRUECOLOUR_ACCESSORS) {
      if (a.depth == depth)
         return &a;
   }
   return nullptr;
}

/* scaled_entry:
 *  The four bytes of a palette entry (r, g, b, filler) with each byte times 4,
 *  kept to 8 bits: shifting the whole word by 2 and clearing the two bits that
 *  each byte received from its neighbour gives (4 x v) & 255 per byte, in
 *  either byte order.
 */
static uint32_t scaled_entry(const RGB &entry)
{
   uint32_t word;
   memcpy(&word, &entry, sizeof word);
   return (word << PALETTE_SHIFT) & PALETTE_SHIFT_MASK;
}

/* palette_row_to_rgb:
 *  Converts row y of an 8-bit memory bitmap through the palette, straight
 *  from the bitmap's row memory. Each pixel but the last is stored as four
 *  bytes, whose fourth the next pixel overwrites; the last one as three, so
 *  that nothing is written past 3 x w bytes.
 */
static void palette_row_to_rgb(BITMAP *bmp, const RGB *pal, int y, JSAMPLE *row)
{
   const unsigned char *pixels = bmp->line[y];
   const int last = bmp->w - 1;
   for (int x = 0; x < last; x++) {
      const uint32_t samples = scaled_entry(pal[pixels[x]]);
      memcpy(row + RGB_SAMPLES * x, &samples, sizeof samples);
   }
   const RGB &entry = pal[pixels[last]];
   JSAMPLE *end = row + RGB_SAMPLES * last;
   end[0] = static_cast<JSAMPLE>(entry.r * PALETTE_TO_SAMPLE);
   end[1] = static_cast<JSAMPLE>(entry.g * PALETTE_TO_SAMPLE);
   end[2] = static_cast<JSAMPLE>(entry.b * PALETTE_TO_SAMPLE);
}

/* truecolour_row_to_rgb:
 *  Converts row y of a 15- to 32-bit bitmap with getpixel and the depth's
 *  component accessors, which follow Allegro's current pixel format.
 */
static void truecolour_row_to_rgb(BITMAP *bmp, const COMPONENT_ACCESSORS *a, int y, JSAMPLE *row)
{
   for (int x = 0; x < bmp->w; x++) {
      const int c = getpixel(bmp, x, y);
      row[0] = static_cast<JSAMPLE>(a->get_r(c));
      row[1] = static_cast<JSAMPLE>(a->get_g(c));
      row[2] = static_cast<JSAMPLE>(a->get_b(c));
      row += RGB_SAMPLES;
   }
}

/* grey_sample:
 *  The weighted sum of one pixel, truncated. The red and green terms are added
 *  first, then the blue one; in double precision this gives the exact result
 *  for every input, and never more than 255, so no clamping is needed.
 */
static JSAMPLE grey_sample(int r, int g, int b)
{
   const double red_green = JPEG_GREY_WEIGHT_R * r + JPEG_GREY_WEIGHT_G * g;
   const double sum = red_green + JPEG_GREY_WEIGHT_B * b;
   return static_cast<JSAMPLE>(sum);
}

/* rgb_row_to_grey:
 *  Turns w RGB pixels into w grey samples at the start of the same buffer;
 *  sample x is written only after pixel x has been read.
 */
static void rgb_row_to_grey(JSAMPLE *row, int w)
{
   for (int x = 0; x < w; x++) {
      const JSAMPLE *rgb = row + RGB_SAMPLES * x;
      row[x] = grey_sample(rgb[0], rgb[1], rgb[2]);
   }
}

/* set_image_format:
 *  Fills the four fields that describe the input rows, before the defaults.
 */
static void set_image_format(jpeg_compress_struct *cinfo, BITMAP *bmp, bool grey)
{
   cinfo->image_width = static_cast<JDIMENSION>(bmp->w);
   cinfo->image_height = static_cast<JDIMENSION>(bmp->h);
   cinfo->input_components = grey ? 1 : RGB_SAMPLES;
   cinfo->in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
}

/* write_rows:
 *  Converts and hands over the rows from the top down, one per call.
 */
static void write_rows(jpeg_compress_struct *cinfo, BITMAP *bmp, const RGB *pal, JSAMPLE *row)
{
   const COMPONENT_ACCESSORS *accessors = find_accessors(bitmap_color_depth(bmp));
   const bool grey = cinfo->in_color_space == JCS_GRAYSCALE;
   JSAMPROW rows[1] = {row};

   while (cinfo->next_scanline < cinfo->image_height) {
      const int y = static_cast<int>(cinfo->next_scanline);
      if (accessors)
         truecolour_row_to_rgb(bmp, accessors, y, row);
      else
         palette_row_to_rgb(bmp, pal, y, row);
      if (grey)
         rgb_row_to_grey(row, bmp->w);
      jpeg_write_scanlines(cinfo, rows, 1);
   }
}

/* The error manager of the recovering writer. */
struct SAVE_ERROR_MGR {
   jpeg_error_mgr pub; /* first, so that cinfo->err addresses the record */
   jmp_buf setjmp_buffer;
   REASON *reason; /* the recovering writer's caller's; NULL otherwise */
};

/* One write: libjpeg's objects and what the write has opened so far. */
struct JPEG_WRITE {
   jpeg_compress_struct cinfo;
   SAVE_ERROR_MGR err;
   FILE *file;
   JSAMPLE *row;
};

/* save_error_exit:
 *  A fatal libjpeg error of the recovering writer: its message is the reason,
 *  and the write jumps back to its recovery point.
 */
static void save_error_exit(j_common_ptr cinfo)
{
   SAVE_ERROR_MGR *err = reinterpret_cast<SAVE_ERROR_MGR *>(cinfo->err);
   char message[JMSG_LENGTH_MAX];
   (*cinfo->err->format_message)(cinfo, message);
   refuse(err->reason, "%s", message);
   longjmp(err->setjmp_buffer, 1);
}

/* compress_bitmap:
 *  Opens the file and writes the whole bitmap into it through the compression
 *  object, which exists already. 1 when the file cannot be opened or the row
 *  buffer cannot be allocated; what was opened is left in the record.
 */
static int compress_bitmap(JPEG_WRITE *w, const char *filename, BITMAP *bmp, const RGB *pal,
                           const JPEG_SAVE_OPTIONS *options)
{
   w->file = fopen(filename, "wb");
   if (!w->file) {
      refuse_errno(w->err.reason, errno);
      return 1;
   }
   jpeg_stdio_dest(&w->cinfo, w->file);

   set_image_format(&w->cinfo, bmp, options->greyscale == 1);
   jpeg_set_defaults(&w->cinfo);
   jpeg_set_quality(&w->cinfo, options->quality, TRUE);
   jpeg_start_compress(&w->cinfo, TRUE);

   w->row = static_cast<JSAMPLE *>(malloc(static_cast<size_t>(RGB_SAMPLES) * bmp->w));
   if (!w->row) {
      errno = ENOMEM;
      refuse_errno(w->err.reason, errno);
      return 1;
   }

   write_rows(&w->cinfo, bmp, pal, w->row);
   jpeg_finish_compress(&w->cinfo);
   return 0;
}

/* release_write:
 *  Closes the file, frees the row buffer and releases the compression object,
 *  whichever of them exist. Returns 1 when closing the file failed.
 */
static int release_write(JPEG_WRITE *w)
{
   int failed = 0;
   if (w->file)
      failed = fclose(w->file) != 0;
   free(w->row);
   jpeg_destroy_compress(&w->cinfo);
   return failed;
}

/* save_jpeg_ex:
 *  Writes the whole bitmap (its clipping rectangle plays no part) as a JPEG
 *  file at the given quality, in grey when options->greyscale is exactly 1.
 *  The palette is read for 8-bit bitmaps only. Returns 0 on success, 1 when
 *  the file cannot be opened or the row buffer cannot be allocated (errno
 *  says which).
 */
int save_jpeg_ex(const char *filename, BITMAP *bmp, const RGB *pal,
                 const JPEG_SAVE_OPTIONS *options)
{
   JPEG_WRITE w;
   w.file = nullptr;
   w.row = nullptr;
   w.err.reason = nullptr;
   w.cinfo.err = jpeg_std_error(&w.err.pub);
   jpeg_create_compress(&w.cinfo);
   const int result = compress_bitmap(&w, filename, bmp, pal, options);
   const int error = errno; /* why it failed, for the caller to say */
   release_write(&w);       /* its callers do not look at the close */
   errno = error;
   return result;
}

/* run_recovering:
 *  The write under the recovering error manager. Its own locals never change
 *  after the setjmp; everything the recovery needs is in the caller's record.
 */
static int run_recovering(JPEG_WRITE *w, const char *filename, BITMAP *bmp, const RGB *pal,
                          const JPEG_SAVE_OPTIONS *options)
{
   w->cinfo.err = jpeg_std_error(&w->err.pub);
   w->err.pub.error_exit = save_error_exit;
   if (setjmp(w->err.setjmp_buffer))
      return 1;
   jpeg_create_compress(&w->cinfo);
   return compress_bitmap(w, filename, bmp, pal, options);
}

/* save_jpeg_recovering:
 *  A failed close fails the write too. An image without pixels is refused by
 *  libjpeg ("Empty JPEG image").
 */
int save_jpeg_recovering(const char *filename, BITMAP *bmp, const RGB *pal,
                         const JPEG_SAVE_OPTIONS *options, REASON *reason)
{
   JPEG_WRITE w;
   memset(&w, 0, sizeof w);
   w.err.reason = reason;
   int result = run_recovering(&w, filename, bmp, pal, options);
   if (release_write(&w) && !result) {
      refuse_errno(reason, errno);
      result = 1;
   }
   return result;
}

/* save_jpeg:
 *  Writes a colour JPEG file at quality 75.
 */
int save_jpeg(const char *filename, BITMAP *bmp, const RGB *pal)
{
   JPEG_SAVE_OPTIONS options = {DEFAULT_QUALITY, 0};
   return save_jpeg_ex(filename, bmp, pal, &options);
}
