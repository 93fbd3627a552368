/* JPEGs decoded for thumbnails: straight to R, G, B samples (no palette, no
 * bitmap), at the smallest of libjpeg's DCT scales that still leaves the box
 * filter at least one source pixel per thumbnail pixel, and with the EXIF
 * orientation read from the APP1 marker libjpeg keeps for us. A 1024 x 768
 * file made into a 128-pixel thumbnail is decoded at 1/8, 128 x 96, at a
 * fraction of the full decode's time.
 *
 * Fatal libjpeg errors come back here through a longjmp, as in the full
 * reader: everything the recovery needs lives in the THUMBNAIL_READ record of
 * the caller's frame, and nothing with a destructor lives below the setjmp.
 */
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <sys/stat.h>

#include "jpeg_errors.h"
#include "jpeg_limits.h"

static const int EXIF_MARKER = JPEG_APP0 + 1;
static const unsigned MOST_MARKER_BYTES = 0xffff;
static const unsigned SCALE_DENOMINATORS[] = {8, 4, 2};
static const int ROWS_PER_CALL = 16;
/* A file up to this size is decoded from memory: libjpeg's stdio source
   refills 4 KB at a time, and near the end of every block its Huffman
   decoder leaves its quick path; from memory a 128-pixel thumbnail of a
   1024 x 768 file takes a tenth fewer instructions. Larger files stream. */
static const off_t WHOLE_FILE_BYTES = 16 << 20;

/* One read, zeroed at the start: jpeg_destroy_decompress does nothing for
 * an object whose creation never ran. */
struct THUMBNAIL_READ {
   jpeg_decompress_struct cinfo;
   JPEG_READ_ERROR_MGR err;
   jpeg_progress_mgr progress;
   FILE *file;
   unsigned char *bytes; /* the whole file, or NULL when it streams */
   size_t size;
   unsigned char *samples; /* NULL once handed to the caller */
};

/* read_small_file:
 *  The whole of an open regular file of at most WHOLE_FILE_BYTES into
 *  r->bytes; otherwise (or when memory runs out) r->bytes stays NULL and the
 *  file is read from its start as it streams.
 */
static void read_small_file(THUMBNAIL_READ *r)
{
   struct stat st;
   if (fstat(fileno(r->file), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > WHOLE_FILE_BYTES)
      return;
   const size_t room = static_cast<size_t>(st.st_size) + 1;
   r->bytes = static_cast<unsigned char *>(malloc(room));
   if (r->bytes)
      r->size = fread(r->bytes, 1, room, r->file);
   if (r->bytes && r->size < room)
      return;
   free(r->bytes); /* it grew meanwhile */
   r->bytes = nullptr;
   rewind(r->file);
}

/* marker_orientation:
 *  The orientation of the first APP1 marker that holds EXIF data.
 */
static int marker_orientation(j_decompress_ptr cinfo)
{
   for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
      if (m->marker != EXIF_MARKER)
         continue;
      const int orientation = exif_orientation(m->data, m->data_length);
      if (orientation != 1)
         return orientation;
   }
   return 1;
}

/* choose_scale:
 *  The smallest scale whose output still covers the thumbnail.
 */
static void choose_scale(j_decompress_ptr cinfo, int thumb_w, int thumb_h)
{
   cinfo->scale_num = 1;
   for (const unsigned denom : SCALE_DENOMINATORS) {
      cinfo->scale_denom = denom;
      jpeg_calc_output_dimensions(cinfo);
      if (static_cast<int>(cinfo->output_width) >= thumb_w &&
          static_cast<int>(cinfo->output_height) >= thumb_h)
         return;
   }
   cinfo->scale_denom = 1;
}

/* The answer of one decode, set before its setjmp and read after. */
struct THUMBNAIL_SOURCE {
   int size;
   int full_w, full_h, orientation;
   int unscaled;
};

/* decode:
 *  Under the recovery point: the header, the scale, the rows. 1 on any
 *  failure, the reason noted.
 */
static int decode(THUMBNAIL_READ *r, THUMBNAIL_SOURCE *source)
{
   j_decompress_ptr cinfo = &r->cinfo;
   if (setjmp(r->err.setjmp_buffer))
      return 1;
   jpeg_create_decompress(cinfo);
   cinfo->mem->max_memory_to_use = JPEG_MEMORY_LIMIT;
   r->progress.progress_monitor = jpeg_read_limit_scans;
   cinfo->progress = &r->progress;
   if (r->bytes)
      jpeg_mem_src(cinfo, r->bytes, static_cast<unsigned long>(r->size));
   else
      jpeg_stdio_src(cinfo, r->file);
   jpeg_save_markers(cinfo, EXIF_MARKER, MOST_MARKER_BYTES);
   jpeg_read_header(cinfo, TRUE);
   source->full_w = static_cast<int>(cinfo->image_width);
   source->full_h = static_cast<int>(cinfo->image_height);
   if (!image_size_is_allowed(source->full_w, source->full_h) || source->full_w < 1 ||
       source->full_h < 1) {
      refuse_claimed_size(r->err.reason, source->full_w, source->full_h);
      return 1;
   }
   source->orientation = marker_orientation(cinfo);
   if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK) {
      source->unscaled = 1;
      return 0;
   }
   int thumb_w, thumb_h;
   thumbnail_size(source->full_w, source->full_h, source->size, &thumb_w, &thumb_h);
   cinfo->out_color_space = JCS_RGB;
   choose_scale(cinfo, thumb_w, thumb_h);
   jpeg_start_decompress(cinfo);
   const size_t stride = static_cast<size_t>(RGB_SAMPLES) * cinfo->output_width;
   r->samples = static_cast<unsigned char *>(malloc(stride * cinfo->output_height));
   if (!r->samples) {
      refuse_no_memory(r->err.reason);
      return 1;
   }
   while (cinfo->output_scanline < cinfo->output_height) {
      JSAMPROW rows[ROWS_PER_CALL];
      const JDIMENSION left = cinfo->output_height - cinfo->output_scanline;
      const JDIMENSION n = left < ROWS_PER_CALL ? left : ROWS_PER_CALL;
      for (JDIMENSION i = 0; i < n; i++)
         rows[i] = r->samples + stride * (cinfo->output_scanline + i);
      jpeg_read_scanlines(cinfo, rows, n);
   }
   jpeg_finish_decompress(cinfo);
   return 0;
}

int load_jpeg_for_thumbnail(const char *filename, int size, RGB_IMAGE *image, int *full_w,
                            int *full_h, int *orientation, REASON *reason)
{
   image->w = image->h = 0;
   image->samples = nullptr;
   *orientation = 1;
   if (size < 1) {
      refuse(reason, "no thumbnail of that size");
      return 1;
   }
   THUMBNAIL_READ r;
   memset(&r, 0, sizeof r);
   r.err.reason = reason;
   r.cinfo.err = jpeg_std_error(&r.err.pub);
   r.err.pub.error_exit = jpeg_read_error_exit;
   r.err.pub.emit_message = jpeg_read_note_warning;
   r.file = fopen(filename, "rb");
   if (!r.file) {
      refuse_errno(reason, errno);
      return 1;
   }
   read_small_file(&r);
   THUMBNAIL_SOURCE source = {size, 0, 0, 1, 0};
   int result = decode(&r, &source);
   if (result == 0) {
      *orientation = source.orientation;
      *full_w = source.full_w;
      *full_h = source.full_h;
      if (source.unscaled) {
         result = JPEG_THUMBNAIL_UNSCALED;
      } else {
         image->w = static_cast<int>(r.cinfo.output_width);
         image->h = static_cast<int>(r.cinfo.output_height);
         image->samples = r.samples;
         r.samples = nullptr;
      }
   }
   free(r.samples);
   jpeg_destroy_decompress(&r.cinfo);
   free(r.bytes);
   fclose(r.file);
   return result;
}
